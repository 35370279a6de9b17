#pragma once

#include <string>

namespace platform {

// The full path of the program's own file (symlinks resolved, as the kernel names it).
std::string program_path();

// The program's folder, ending in '/'.
std::string program_folder();

// The folder part of a program path: everything up to and including its last '/'.
std::string program_folder_of(const std::string& path);

} // namespace platform
