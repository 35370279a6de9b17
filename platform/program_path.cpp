/*
 * Finds the running program's file through the /proc/self/exe link and takes its folder with
 * split_path.
 */
#include "platform/program_path.h"

#include <unistd.h>

#include "platform/paths.h"

namespace platform {

std::string
program_path()
{
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink answers -1 on failure, and the empty path returned then gives an empty folder as
    // well.
    if (length <= 0) {
        return {};
    }
    // readlink writes no NUL, so the buffer is cut to the length it returned.
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

std::string
program_folder()
{
    return program_folder_of(program_path());
}

std::string
program_folder_of(const std::string& path)
{
    return split_path(path).folder;
}

} // namespace platform
