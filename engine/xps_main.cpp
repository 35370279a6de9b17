#include "engine/xps_main.h"

#include "engine/command_line.h"
#include "engine/render_processes.h"

#include <cstdio>
#include <sys/stat.h>

namespace engine {

int
xps_main(int argc, char** argv)
{
    RenderRequest request;
    if (parse_render_arguments(argc, argv, request) == 0) {
        return 1;
    }
    // Only a regular file can hold a package; a named pipe or a device would keep the renderer
    // waiting until the watchdog ends it. A missing file is reported by the renderer itself.
    struct stat info {};
    if (::stat(request.input.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "xps: %s is not a regular file\n", request.input.c_str());
        return 1;
    }
    return render_document(request, read_render_limits()) != 0 ? 0 : 1;
}

} // namespace engine
