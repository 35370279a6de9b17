#pragma once

#include "engine/render_limits.h"

namespace engine {

// The render service's own process: reads the caller's requests on `caller`, runs the workers
// the scheduler asks for, watches them, and reports events to the caller. Ends, with every
// worker stopped and waited for, when the caller closes its end.
[[noreturn]] void run_service(int caller, const RenderLimits& limits);

} // namespace engine
