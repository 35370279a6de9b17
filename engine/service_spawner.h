#pragma once

#include <sys/types.h>

#include "engine/render_limits.h"

namespace engine {

// The spawner is a small process without threads, forked from the caller at start-up before
// the caller starts any, which forks a render service whenever the caller asks for one, also
// once the caller runs threads: a service is never forked from a process with threads.
//
// Before it forks a new service, it ends the ones it made before and waits until they and their
// workers are gone (it is their subreaper), so no worker of an earlier service still writes.
// When the caller closes its end, it waits for its services to end and ends too.

// Forks the spawner and sets `control` to the caller's end of its socket. Answers its pid, or
// -1 with a message.
pid_t start_service_spawner(const RenderLimits& limits, int& control);

// Asks the spawner for a new service: sets `service` to the caller's end of the service's
// socket and `pid` to the service's pid. Answers 1, or 0 with a message.
int request_service(int control, int& service, pid_t& pid);

} // namespace engine
