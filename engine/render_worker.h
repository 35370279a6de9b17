#pragma once

#include "engine/render_limits.h"

namespace engine {

// A rendering process of the service, for the whole batch: makes one renderer, then on the
// service's requests over `fd` opens document after document in it, reports each one's page
// count, renders the pages it is sent, and ends when the service closes its end.
[[noreturn]] void run_worker(const RenderLimits& limits, int fd);

} // namespace engine
