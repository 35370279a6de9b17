/*
 * Provides what waiting threads need: an eventfd-based WakeSignal that other threads notify and
 * the waiter polls and then drains, a poll with no timeout over several descriptors, a guard that
 * blocks every signal in the current thread so threads started meanwhile inherit that mask, and
 * ignoring SIGPIPE.
 */
#include "platform/waiting.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace platform {

static_assert(sizeof(sigset_t) <= 128, "a signal mask fits the saved bytes");

WakeSignal::~WakeSignal()
{
    close();
}

int
WakeSignal::open()
{
    close();
    // Non-blocking, so drain returns at once when nothing is pending.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0 ? 1 : 0;
}

void
WakeSignal::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void
WakeSignal::notify() const
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(fd_, &one, sizeof one);
}

void
WakeSignal::drain() const
{
    std::uint64_t count = 0;
    // One read takes the whole counter and resets it to zero.
    [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof count);
}

int
wait_readable(const int* descriptors, int* ready, std::size_t count)
{
    std::vector<pollfd> polled(count);
    for (std::size_t i = 0; i < count; ++i) {
        polled[i] = {descriptors[i], POLLIN, 0};
        ready[i] = 0;
    }
    // With no timeout, poll ends early only on error, such as EINTR when a signal cuts the wait.
    if (::poll(polled.data(), static_cast<nfds_t>(count), -1) <= 0) {
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        ready[i] = polled[i].revents != 0 ? 1 : 0;
    }
    return 1;
}

SignalsHeldForThreads::SignalsHeldForThreads()
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::memcpy(before_, &before, sizeof before);
}

SignalsHeldForThreads::~SignalsHeldForThreads()
{
    sigset_t before;
    std::memcpy(&before, before_, sizeof before);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void
ignore_broken_pipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
