/*
 * Rebuilds one command-line string from argv, leaving out argv[0] and wrapping each argument that
 * is empty or holds a space in double quotes.
 */
#include "platform/command_line.h"

namespace platform {

std::string
join_command_line(int argc, const char* const* argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty argument, so it comes out as "" instead of vanishing.
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        if (i > 1) {
            text += ' ';
        }
        if (argument.empty() || argument.find(' ') != std::string::npos) {
            text += '"' + argument + '"';
        } else {
            text += argument;
        }
    }
    return text;
}

} // namespace platform
