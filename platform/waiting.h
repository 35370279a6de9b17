#pragma once

#include <cstddef>

namespace platform {

// A counter another thread bumps to wake a waiting one (an eventfd): readable from the first
// notify until it is drained.
class WakeSignal {
public:
    WakeSignal() = default;
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // 1 when the signal is ready for use, 0 when none could be made.
    int open();
    void close();

    // Safe from any thread.
    void notify() const;
    // Takes every notification waiting, without blocking.
    void drain() const;

    // Readable while notified; -1 when not open.
    int
    descriptor() const
    {
        return fd_;
    }

private:
    int fd_ = -1;
};

// Waits until one of the descriptors is readable (a negative one is passed over) and marks each
// that is in `ready`. 1 when something is ready, 0 when the wait was cut short (a signal).
int wait_readable(const int* descriptors, int* ready, std::size_t count);

// While it lives, the threads this thread starts take no signal: every signal is held back in
// the starting thread, and the threads inherit that. The starting thread's mask comes back at the
// end of its life.
class SignalsHeldForThreads {
public:
    SignalsHeldForThreads();
    ~SignalsHeldForThreads();
    SignalsHeldForThreads(const SignalsHeldForThreads&) = delete;
    SignalsHeldForThreads& operator=(const SignalsHeldForThreads&) = delete;

private:
    unsigned char before_[128]; // the starting thread's mask (a sigset_t)
};

// A write to a pipe or socket with no reader fails with EPIPE instead of ending the process.
void ignore_broken_pipes();

} // namespace platform
