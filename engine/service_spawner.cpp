/*
 * Runs a helper process that forks render services for the caller and reports each one back over a
 * control socket. The caller forks it once with start_service_spawner, then calls request_service
 * for each new service. For each request, the spawner kills the services it started earlier and
 * reaps every child. That includes workers reparented to it as subreaper. It then forks the new
 * service and sends back its pid and socket end. The spawner exits with 0 once the control socket
 * reads as closed or an answer cannot be sent, after reaping all children.
 */
#include "engine/service_spawner.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include "engine/child_process.h"
#include "engine/render_protocol.h"
#include "engine/service_process.h"

namespace engine {

namespace {

// Waits until no child is left: the services and, once their service is gone, the workers the
// kernel hands to this process.
void
wait_for_every_child()
{
    // waitpid(-1) blocks until any child ends. An interrupted wait is retried. Any other error,
    // such as having no children left, ends the loop.
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, 0);
        if (pid < 0 && errno == EINTR) {
            continue;
        }
        if (pid < 0) {
            return;
        }
    }
}

[[noreturn]] void
run_spawner(int control, const RenderLimits& limits)
{
    std::vector<pid_t> services;
    for (;;) {
        Header header;
        if (read_packet(control, header) == 0) {
            wait_for_every_child();
            _exit(0);
        }
        // Other message kinds are read and dropped without an answer.
        if (header.kind != message_new_service) {
            continue;
        }
        for (pid_t service : services) {
            kill(service, SIGKILL);
        }
        services.clear();
        // The subreaper setting makes workers orphaned by the killed services children of this
        // process, so this wait also outlasts them.
        wait_for_every_child();
        int fd = -1;
        pid_t pid = fork_connected(fd);
        // run_service never returns, so the child never reaches the answer below.
        if (pid == 0) {
            run_service(fd, limits);
        }
        Header answer;
        answer.kind = message_new_service;
        // A failed fork is still answered. request_service treats a value of 0 or less as failure.
        answer.value = pid;
        if (pid > 0) {
            services.push_back(pid);
        }
        // Without a service the answer carries no descriptor.
        int sent = pid > 0 ? send_descriptor(control, answer, fd) : send_packet(control, answer);
        // After sending, the spawner closes its copy of the service's socket end.
        if (pid > 0) {
            close(fd);
        }
        // A send that answers 0 means the caller is gone, so the spawner ends the same way as when
        // the control socket closes.
        if (sent == 0) {
            wait_for_every_child();
            _exit(0);
        }
    }
}

} // namespace

pid_t
start_service_spawner(const RenderLimits& limits, int& control)
{
    int fd = -1;
    pid_t pid = fork_connected(fd);
    // This is the caller's side. The child never returns from this function, because run_spawner
    // and _exit both end it.
    if (pid != 0) {
        control = fd;
        return pid;
    }
    reset_signals();
    name_process("pagorax-spawner");
    // Orphaned descendants of the services are reparented here, so wait_for_every_child can reap
    // them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    try {
        run_spawner(fd, limits);
    } catch (...) {
    }
    _exit(exit_internal);
}

int
request_service(int control, int& service, pid_t& pid)
{
    Header header;
    header.kind = message_new_service;
    int fd = -1;
    // The checks short-circuit, so a negative control is refused without sending anything.
    if (control < 0 || send_packet(control, header) == 0 ||
        read_descriptor(control, header, fd) == 0) {
        std::fprintf(stderr, "xps: the rendering service cannot be started any more\n");
        // The descriptor is closed in case the read set it before failing.
        if (fd >= 0) {
            close(fd);
        }
        return 0;
    }
    if (fd < 0 || header.value <= 0) {
        std::fprintf(stderr, "xps: the rendering service could not be started\n");
        return 0;
    }
    service = fd;
    pid = header.value;
    return 1;
}

} // namespace engine
