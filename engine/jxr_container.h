#pragma once

#include <cstddef>
#include <vector>

namespace engine {

// The JPEG XR codec reads the container's entries with assertions where it should fail, and some
// of their offsets without checking them, so a malformed stream would abort the process or read
// past its end. Answers 0, with a message when the container does not hold together, for a stream
// whose directory, values, pixel format or codestreams do not lie inside the data, or whose
// orientation entry is out of range (the codec asserts on it). Otherwise 1; when the stream has
// descriptive metadata entries (author, title and the like, which the codec type-checks by
// assertion and which nothing here uses), `copy` receives the stream with those entries renamed to
// one the codec passes over, to be decoded in its place; else `copy` stays empty.
int prepare_jxr_container(const unsigned char* data, size_t size, std::vector<unsigned char>& copy);

} // namespace engine
