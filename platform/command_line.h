#pragma once

#include <string>

namespace platform {

// The command-line text the program's entry point expects: argv[1..] joined with one space, an
// argument that is empty or holds a space wrapped in double quotes.
std::string join_command_line(int argc, const char* const* argv);

} // namespace platform
