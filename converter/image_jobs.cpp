/*
 * Runs tagged jobs on worker threads. submit queues a job under lock_ and wakes one thread; a
 * thread pops it, runs it outside the lock, stores its answer in results_ and signals
 * wake_results_, so the converter's poll loop knows to call take_results. pending_ counts a job
 * from submit until its result is taken or it is dropped. stop makes threads leave only once the
 * queue is empty.
 */
#include "converter/image_jobs.h"

#include <cstdint>

namespace converter {

ImageJobPool::~ImageJobPool()
{
    stop();
}

int
ImageJobPool::start(int threads)
{
    // Joins the threads of an earlier start; stopping_ is cleared only afterwards, or new threads
    // would leave at once.
    stop();
    if (wake_results_.open() == 0) {
        return 0;
    }
    stopping_ = 0;
    // The threads take no signal: the converter's thread handles them all.
    const platform::SignalsHeldForThreads held;
    // Zero or negative asks for one thread; a failed thread creation ends the loop, and start
    // succeeds if any thread came.
    for (int i = 0; i < (threads > 0 ? threads : 1); ++i) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (...) {
            break;
        }
    }
    return threads_.empty() ? 0 : 1;
}

void
ImageJobPool::submit(std::int64_t tag, std::function<int()> work)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.emplace_back(tag, std::move(work));
        ++pending_;
    }
    wake_.notify_one();
}

void
ImageJobPool::take_results(std::vector<Result>& results)
{
    wake_results_.drain();
    std::lock_guard<std::mutex> guard(lock_);
    results.insert(results.end(), results_.begin(), results_.end());
    // A job counts until its result is taken: a caller that sees nothing pending has every result.
    pending_ -= static_cast<int>(results_.size());
    results_.clear();
}

int
ImageJobPool::pending() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return pending_;
}

void
ImageJobPool::run()
{
    for (;;) {
        std::pair<std::int64_t, std::function<int()>> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stopping_ != 0 || !queue_.empty(); });
            // With stopping_ set, a thread still runs the queued jobs before it leaves.
            if (queue_.empty()) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        int answer = 0;
        try {
            answer = job.second();
        } catch (...) {
            answer = 0;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            results_.push_back({job.first, answer});
        }
        wake_results_.notify();
    }
}

void
ImageJobPool::drop_queued()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Dropped jobs never yield results, so they leave the count here or pending() would never
    // reach 0.
    pending_ -= static_cast<int>(queue_.size());
    queue_.clear();
}

void
ImageJobPool::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = 1;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

} // namespace converter
