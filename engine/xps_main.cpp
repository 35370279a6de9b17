#include "engine/xps_main.h"

#include "engine/command_line.h"
#include "engine/render_service.h"

namespace engine {

int
xps_main(int argc, char** argv)
{
    RenderRequest request;
    if (parse_render_arguments(argc, argv, request) == 0) {
        return 1;
    }
    RenderService service;
    if (service.start(read_render_limits()) == 0 || service.submit(1, request, 0) <= 0) {
        return 1;
    }
    // The page files stay where they are: each one counts as taken as soon as it is complete.
    RenderEvent event;
    while (service.read_event(event) != 0) {
        if (event.kind == RenderEventKind::page && event.ok != 0) {
            service.consumed(event.document, event.value);
        } else if (event.kind == RenderEventKind::document_end) {
            return event.value != 0 ? 0 : 1;
        }
    }
    return 1;
}

} // namespace engine
