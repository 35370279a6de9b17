#include <cstdio>
#include <string>

#include "app/run.h"
#include "platform/command_line.h"

int
main(int argc, char** argv)
{
    try {
        const std::string text = platform::join_command_line(argc, argv);
        return app::WinMain(nullptr, nullptr, text.c_str(), 0);
    } catch (...) {
        // Only the standard library can throw (out of memory); the exit code stays 0.
        std::fputs("pagorax: out of memory\n", stderr);
        return 0;
    }
}
