#pragma once

#include <string>

namespace platform {

// The full path of the program's own file (symlinks resolved, as the kernel names it).
std::string program_path();

// The program's folder, ending in '/'.
std::string program_folder();

// The folder part of a program path as split_path gives it: everything up to and including its
// last '/', empty when it has none.
std::string program_folder_of(const std::string& path);

} // namespace platform
