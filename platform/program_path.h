#pragma once

#include <string>

namespace platform {

// The full path of the program's own file (symlinks resolved, as the kernel names it).
std::string program_path();

// The program's folder, ending in '/'.
std::string program_folder();

}  // namespace platform
