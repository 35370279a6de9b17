#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/waiting.h"

namespace converter {

// Image jobs of the image library run on a pool of threads, one job per thread at a time. The
// converter's thread hands jobs over and collects what became of them; it never waits on a lock
// that a job holds for long.
class ImageJobPool {
public:
    // What one job answered, with the tag it was handed over with.
    struct Result {
        std::int64_t tag = 0;
        int answer = 0;
    };

    ImageJobPool() = default;
    ~ImageJobPool();
    ImageJobPool(const ImageJobPool&) = delete;
    ImageJobPool& operator=(const ImageJobPool&) = delete;

    // Starts `threads` threads (at least one). Answers 1, or 0 when none could be made.
    int start(int threads);

    // Queues `work`, which runs on one of the threads.
    void submit(std::int64_t tag, std::function<int()> work);

    // A descriptor that becomes readable when results are waiting, for poll.
    int
    descriptor() const
    {
        return wake_results_.descriptor();
    }

    // Moves every result that is ready into `results`.
    void take_results(std::vector<Result>& results);

    // Jobs whose result has not been taken yet: queued, running, or ended with the result waiting.
    int pending() const;

    // Forgets the jobs that have not started.
    void drop_queued();

    // Lets the queued and running jobs end, then stops the threads.
    void stop();

private:
    void run();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<std::int64_t, std::function<int()>>> queue_;
    std::vector<Result> results_;
    std::vector<std::thread> threads_;
    int pending_ = 0; // guarded by lock_; counts a job from submit until take_results hands it on
    int stopping_ = 0;
    platform::WakeSignal wake_results_;
};

} // namespace converter
