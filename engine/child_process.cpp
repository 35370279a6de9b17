#include "engine/child_process.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#    define PAGORAX_SANITIZED 1
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
        __has_feature(memory_sanitizer)
#        define PAGORAX_SANITIZED 1
#    endif
#endif

namespace engine {

namespace {

// Ends the calling child with its parent: the kernel kills it when the parent exits, and a
// parent that is already gone is noticed at once.
void
end_with_parent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(exit_internal);
    }
}

// Keeps standard input, output and error and `fd`, which becomes descriptor 3.
int
keep_only_descriptor(int fd)
{
    if (fd != 3) {
        if (dup2(fd, 3) < 0) {
            _exit(exit_internal);
        }
    }
    close_range(4, ~0U, 0);
    return 3;
}

} // namespace

pid_t
fork_connected(int& fd)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("xps: socketpair");
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("xps: fork");
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        end_with_parent(parent);
        fd = keep_only_descriptor(fds[1]);
        return 0;
    }
    close(fds[1]);
    fd = fds[0];
    return pid;
}

void
reset_signals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        std::signal(signal_number, SIG_DFL);
    }
    // A message that nobody reads (standard error closed) must not end a renderer.
    std::signal(SIGPIPE, SIG_IGN);
}

void
name_process(const char* name)
{
    prctl(PR_SET_NAME, name);
}

void
limit_address_space([[maybe_unused]] std::int64_t bytes)
{
#ifndef PAGORAX_SANITIZED
    if (bytes <= 0) {
        return;
    }
    rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    rlimit current = {};
    if (getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
        current.rlim_max < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max = current.rlim_max;
    }
    setrlimit(RLIMIT_AS, &limit);
#endif
}

int
wait_for_child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace engine
