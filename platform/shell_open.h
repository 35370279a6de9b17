#pragma once

#include <string>

namespace platform {

// Asks the desktop to open a file or folder with its associated program (xdg-open PATH, started
// with an argument vector, not waited for). The outcome is not reported in any way a caller needs.
int open_in_shell(const std::string& path);

} // namespace platform
