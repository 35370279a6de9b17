/*
 * Picks $TMPDIR only when it starts with '/', else /tmp, always ending in '/'.
 */
#include "platform/temp_folder.h"

#include <cstdlib>

namespace platform {

std::string
temp_folder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace platform
