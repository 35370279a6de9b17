/*
 * Routes SIGINT, SIGTERM and SIGHUP into a signalfd so a loop can poll for them, and ends the
 * process the way such a signal would. start blocks the signals before it makes the descriptor;
 * stop closes the descriptor and unblocks them.
 */
#include "platform/interrupts.h"

#include <csignal>
#include <cstdlib>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

sigset_t
watched_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

InterruptWatch::~InterruptWatch()
{
    stop();
}

int
InterruptWatch::start()
{
    // A second start first undoes the first, so a descriptor is not leaked.
    stop();
    sigset_t set = watched_signals();
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        return 0;
    }
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        // Undoes the block on failure, so the signals still end the process.
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        return 0;
    }
    return 1;
}

int
InterruptWatch::take()
{
    if (fd_ < 0) {
        return 0;
    }
    signalfd_siginfo info{};
    // With SFD_NONBLOCK an empty queue makes read fail, which is answered as 0.
    if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return 0;
    }
    return static_cast<int>(info.ssi_signo);
}

void
InterruptWatch::stop()
{
    if (fd_ < 0) {
        return;
    }
    close(fd_);
    fd_ = -1;
    sigset_t set = watched_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void
end_by_signal(int signal_number)
{
    // Restores the default action and unblocks the signal so raise ends the process with it. _Exit
    // follows as a fallback: for SIGINT (2) that is status 130.
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    std::_Exit(128 + signal_number);
}

} // namespace platform
