#include "engine/xps_main.h"

#include "engine/command_line.h"
#include "engine/render_processes.h"

namespace engine {

int
xps_main(int argc, char** argv)
{
    RenderRequest request;
    if (parse_render_arguments(argc, argv, request) == 0) {
        return 1;
    }
    return render_document(request, read_render_limits()) != 0 ? 0 : 1;
}

} // namespace engine
