#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The parts of a path as the host splits it: the drive is always empty here, the folder runs up to
// and including the last '/', the extension from the last dot after it (dot included).
struct PathParts {
    std::string drive;
    std::string folder;
    std::string name;
    std::string extension;
};

inline constexpr char path_separator = '/';

// The longest name one folder entry may have, in bytes.
inline constexpr std::size_t max_name_bytes = 255;

// Makes a path absolute on its text alone: a relative path is joined to the current directory,
// "." components are dropped, ".." removes the component before it, repeated '/' fold into one.
// A trailing '/' is kept. The path need not exist and symlinks are not resolved. Answers 0 when
// the path is empty or the current directory is unknown.
int make_absolute(const std::string& path, std::string& absolute);

// The same against a given absolute base folder instead of the current directory.
std::string make_absolute_from(const std::string& base, const std::string& path);

PathParts split_path(const std::string& path);

// Whether an absolute path has this host's absolute form (it begins with '/').
int has_absolute_form(const std::string& path);

} // namespace platform
