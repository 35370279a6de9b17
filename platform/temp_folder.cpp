#include "platform/temp_folder.h"

#include <cstdlib>
#include <sys/stat.h>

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

int
make_private_folder(const std::string& prefix, std::string& made)
{
    std::string pattern = prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 0;
    }
    made = pattern + "/";
    return 1;
}

} // namespace platform
