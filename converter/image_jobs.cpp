#include "converter/image_jobs.h"

#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace converter {

ImageJobPool::~ImageJobPool()
{
    stop();
}

int
ImageJobPool::start(int threads)
{
    stop();
    event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_fd_ < 0) {
        return 0;
    }
    stopping_ = 0;
    // The threads take no signal: the converter's thread handles them all.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    for (int i = 0; i < (threads > 0 ? threads : 1); ++i) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (...) {
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = read(event_fd_, &count, sizeof count);
    std::lock_guard<std::mutex> guard(lock_);
    results.insert(results.end(), results_.begin(), results_.end());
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
            --pending_;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t wrote = write(event_fd_, &one, sizeof one);
    }
}

void
ImageJobPool::drop_queued()
{
    std::lock_guard<std::mutex> guard(lock_);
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
    if (event_fd_ >= 0) {
        close(event_fd_);
        event_fd_ = -1;
    }
}

} // namespace converter
