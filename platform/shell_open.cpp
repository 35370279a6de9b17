#include "platform/shell_open.h"

#include <csignal>
#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace platform {

int
open_in_shell(const std::string& path)
{
    // No shell is involved: the path travels as one argument and can never run a command. The
    // opener is not waited for; SIGCHLD is left at its default, so its exit leaves a zombie only
    // until this short-lived process ends.
    std::string program = "xdg-open";
    std::string argument = path;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    return ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0 ? 1 : 0;
}

} // namespace platform
