#include "converter/image_jobs.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/waiting.h"

namespace {

using converter::ImageJobPool;

// Waits until the pool says results are waiting.
void
wait_for_results(const ImageJobPool& pool)
{
    const int descriptor = pool.descriptor();
    int ready = 0;
    while (ready == 0) {
        ASSERT_EQ(platform::wait_readable(&descriptor, &ready, 1), 1);
    }
}

// A caller that sees nothing pending must have every result: a job whose result is waiting
// still counts, or a caller that only waits while something is pending never takes it.
TEST(ImageJobPool, AJobCountsUntilItsResultIsTaken)
{
    ImageJobPool pool;
    ASSERT_EQ(pool.start(2), 1);
    pool.submit(7, [] { return 1; });
    wait_for_results(pool);
    EXPECT_EQ(pool.pending(), 1) << "its result is not taken yet";
    std::vector<ImageJobPool::Result> results;
    pool.take_results(results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tag, 7);
    EXPECT_EQ(results[0].answer, 1);
    EXPECT_EQ(pool.pending(), 0);
}

// When the run stops, queued jobs are dropped, the running one ends, and its result can still be
// taken after the threads are gone.
TEST(ImageJobPool, RunningJobsEndAndTheirResultsStayAfterStop)
{
    ImageJobPool pool;
    ASSERT_EQ(pool.start(1), 1);
    std::atomic<int> started{0};
    std::atomic<int> ran{0};
    pool.submit(1, [&] {
        started = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++ran;
        return 1;
    });
    for (int tag = 2; tag <= 5; ++tag) {
        pool.submit(tag, [&] {
            ++ran;
            return 1;
        });
    }
    while (started == 0) {
        std::this_thread::yield();
    }
    pool.drop_queued();
    pool.stop();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(pool.pending(), 1);
    std::vector<ImageJobPool::Result> results;
    pool.take_results(results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tag, 1);
    EXPECT_EQ(pool.pending(), 0);
}

} // namespace
