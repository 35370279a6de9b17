#pragma once

namespace platform {

// The signals that ask a run to stop, SIGINT, SIGTERM and SIGHUP, held back and delivered
// through a descriptor, so that the run ends at a point of its choosing: after its clean-up.
class InterruptWatch {
public:
    InterruptWatch() = default;
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Holds the signals back in this thread (and the threads it starts from now on). Answers 1,
    // or 0 when they cannot be watched (they then keep their usual effect).
    int start();

    // Readable when a signal is waiting; -1 when not watching.
    int
    descriptor() const
    {
        return fd_;
    }

    // The number of a waiting signal, taken; 0 when none is waiting.
    int take();

    // Stops watching: the signals have their usual effect again.
    void stop();

private:
    int fd_ = -1;
};

// Ends the process as the signal would have ended it, with its usual status.
[[noreturn]] void end_by_signal(int signal_number);

} // namespace platform
