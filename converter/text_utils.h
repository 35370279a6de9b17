#pragma once

#include <string>

namespace converter {

// Removes leading and trailing space characters (byte 32 only) in place.
void trim_spaces(std::string& text);

// Creates every folder named on a path up to its last '/', outermost first; what follows the last
// '/' is never created. Each prefix is handed on unaltered and failures are passed over.
void make_path_folders(const std::string& path);

// True when the two texts are equal with ASCII letters compared without regard to case.
bool equals_ascii_ignoring_case(const std::string& a, const std::string& b);

} // namespace converter
