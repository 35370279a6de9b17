#include "engine/render_scheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using engine::ActionKind;
using engine::PageOutcome;
using engine::RenderEventKind;
using engine::RenderLimits;
using engine::RenderRequest;
using engine::RenderScheduler;
using engine::SchedulerAction;

RenderLimits
limits_for(int workers)
{
    RenderLimits limits;
    limits.workers = workers;
    limits.look_ahead = 2 * workers;
    limits.scratch_bytes_ahead = std::int64_t{1} << 40;
    return limits;
}

// What the caller has heard of one document.
struct Heard {
    int count = -2;
    std::map<int, int> pages; // page -> ok
    int ended = 0;
    int end_value = -1;
    int released = 0;
};

// The scheduler with simulated workers and a simulated caller. Workers answer in the order
// their requests were sent unless a test says otherwise; the caller takes the pages of the
// document at its turn in page order, releases it once it has ended, and keeps `look_ahead`
// documents handed over past it, as the converter does.
struct World {
    struct Request {
        int worker;
        ActionKind kind;
        std::int32_t document;
        int page;
    };

    explicit World(int workers, std::int64_t scratch_bytes = 0, std::int64_t bytes_ahead = 0) :
        limits(with_disk(limits_for(workers), scratch_bytes, bytes_ahead)),
        scheduler(limits)
    {
    }

    static RenderLimits
    with_disk(RenderLimits limits, std::int64_t scratch_bytes, std::int64_t bytes_ahead)
    {
        if (scratch_bytes > 0) {
            limits.scratch_bytes = scratch_bytes;
            limits.scratch_bytes_ahead = bytes_ahead;
        }
        return limits;
    }

    RenderLimits limits;
    RenderScheduler scheduler;
    std::map<std::int32_t, int> pages_of; // what a worker finds on opening; -1 does not open
    std::set<std::pair<std::int32_t, int>> no_space; // pages whose next write lacks space
    std::deque<Request> requests;                    // sent to workers, not yet answered
    std::set<int> live;
    std::map<std::int32_t, Heard> heard;
    std::vector<SchedulerAction> actions; // of the last event
    std::vector<SchedulerAction> all_actions;
    int most_ahead_pages = 0;

    std::vector<std::int32_t> batch;
    std::size_t turn = 0; // position in batch of the document at its turn
    std::size_t submitted = 0;
    int next_page = 1; // the next page the caller takes of the document at its turn

    void
    apply()
    {
        actions = scheduler.take_actions();
        std::string broken;
        ASSERT_TRUE(scheduler.invariants_hold(&broken)) << broken;
        for (const SchedulerAction& action : actions) {
            all_actions.push_back(action);
            switch (action.kind) {
                case ActionKind::start_worker:
                    ASSERT_EQ(live.count(action.worker), 0u);
                    live.insert(action.worker);
                    break;
                case ActionKind::open_document:
                case ActionKind::render_page:
                    ASSERT_EQ(live.count(action.worker), 1u);
                    requests.push_back({action.worker, action.kind, action.document, action.page});
                    break;
                case ActionKind::stop_worker:
                    live.erase(action.worker);
                    break;
                case ActionKind::close_document:
                case ActionKind::note:
                    break;
                case ActionKind::report: {
                    Heard& h = heard[action.event.document];
                    ASSERT_EQ(h.released, 0) << "an event after released";
                    if (action.event.kind == RenderEventKind::page_count) {
                        h.count = action.event.value;
                    } else if (action.event.kind == RenderEventKind::page) {
                        ASSERT_EQ(h.pages.count(action.event.value), 0u) << "page twice";
                        h.pages[action.event.value] = action.event.ok;
                    } else if (action.event.kind == RenderEventKind::document_end) {
                        h.ended = 1;
                        h.end_value = action.event.value;
                    } else {
                        h.released = 1;
                    }
                    break;
                }
            }
        }
    }

    void
    submit(std::int32_t document, int first = 0)
    {
        RenderRequest request;
        request.input = "/doc" + std::to_string(document) + ".xps";
        scheduler.submit(document, request, first);
        apply();
    }

    // Answers the oldest request of `worker`, or of any worker when 0. Answers 0 when none.
    int
    answer(int worker = 0)
    {
        for (auto it = requests.begin(); it != requests.end(); ++it) {
            if (worker != 0 && it->worker != worker) {
                continue;
            }
            Request request = *it;
            requests.erase(it);
            if (live.count(request.worker) == 0) {
                return 1;
            }
            if (request.kind == ActionKind::open_document) {
                auto found = pages_of.find(request.document);
                scheduler.document_opened(
                    request.worker, found != pages_of.end() ? found->second : 1);
            } else if (no_space.erase({request.document, request.page}) != 0) {
                scheduler.page_finished(request.worker, PageOutcome::no_space, 0);
            } else {
                scheduler.page_finished(request.worker, PageOutcome::written, 1000);
            }
            apply();
            return 1;
        }
        return 0;
    }

    void
    crash(int worker)
    {
        live.erase(worker);
        scheduler.worker_ended(worker);
        apply();
    }

    // The worker rendering `page` of `document`, 0 when none.
    int
    worker_on(std::int32_t document, int page) const
    {
        for (const Request& request : requests) {
            if (request.kind == ActionKind::render_page && request.document == document &&
                request.page == page) {
                return request.worker;
            }
        }
        return 0;
    }

    // The caller's part: hand over documents ahead, take pages at the turn, release ended ones.
    int
    caller_step()
    {
        int did = 0;
        while (submitted < batch.size() &&
               submitted <= turn + static_cast<std::size_t>(limits.look_ahead)) {
            submit(batch[submitted++]);
            did = 1;
        }
        if (turn >= batch.size()) {
            return did;
        }
        const std::int32_t document = batch[turn];
        Heard& h = heard[document];
        while (h.count > 0 && next_page <= h.count && h.pages.count(next_page) != 0) {
            if (h.pages[next_page] != 0) {
                scheduler.consumed(document, next_page);
                apply();
            }
            ++next_page;
            did = 1;
        }
        if (h.ended != 0 && (h.count <= 0 || next_page > h.count)) {
            scheduler.release(document);
            apply();
            ++turn;
            next_page = 1;
            did = 1;
        }
        return did;
    }

    int
    ahead_pages() const
    {
        int pages = 0;
        for (const Request& request : requests) {
            pages += request.kind == ActionKind::render_page &&
                (turn >= batch.size() || request.document != batch[turn]);
        }
        return pages;
    }

    // Runs caller and workers until nothing moves.
    void
    run(const std::function<void()>& between = {})
    {
        for (int steps = 0; steps < 100000; ++steps) {
            if (between) {
                between();
            }
            most_ahead_pages = std::max(most_ahead_pages, ahead_pages());
            if (caller_step() == 0 && answer() == 0) {
                return;
            }
        }
        FAIL() << "no end";
    }

    int
    count(ActionKind kind, int worker = 0) const
    {
        int n = 0;
        for (const SchedulerAction& action : actions) {
            n += action.kind == kind && (worker == 0 || action.worker == worker);
        }
        return n;
    }

    int
    opens_of(std::int32_t document) const
    {
        int n = 0;
        for (const SchedulerAction& action : actions) {
            n += action.kind == ActionKind::open_document && action.document == document;
        }
        return n;
    }
};

void
expect_all_written(World& world, const std::vector<std::int32_t>& documents)
{
    for (std::int32_t document : documents) {
        SCOPED_TRACE(document);
        const Heard& h = world.heard[document];
        EXPECT_EQ(h.ended, 1);
        EXPECT_EQ(h.end_value, 1);
        EXPECT_EQ(static_cast<int>(h.pages.size()), h.count);
    }
}

TEST(RenderScheduler, WorkersLiveForTheBatchAndEveryPageIsWrittenOnce)
{
    struct Case {
        int workers;
        int documents;
        int pages;
    };
    const Case cases[] = {{1, 5, 3}, {2, 8, 12}, {4, 10, 3}, {8, 20, 1}, {3, 4, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workers);
        World world(c.workers);
        for (int d = 1; d <= c.documents; ++d) {
            world.batch.push_back(d);
            world.pages_of[d] = c.pages;
        }
        world.run();
        expect_all_written(world, world.batch);
        EXPECT_LE(world.scheduler.workers_started(), c.workers);
        EXPECT_LE(world.most_ahead_pages, world.limits.look_ahead);
        EXPECT_EQ(world.scheduler.busy_workers(), 0);
    }
}

// The batch that waited for ever: two workers, the fourth document replaced when its turn comes
// and handed over again as the first, while the document after it holds both workers.
TEST(RenderScheduler, ADocumentHandedOverAgainAsFirstGetsAWorkerFromALaterOne)
{
    World world(2);
    for (int d = 1; d <= 8; ++d) {
        world.batch.push_back(d);
        world.pages_of[d] = d == 4 ? 1 : 12;
    }
    world.pages_of[40] = 3;
    int replaced = 0;
    world.run([&] {
        if (replaced == 0 && world.turn == 3) {
            replaced = 1;
            world.scheduler.release(4);
            world.apply();
            world.batch[3] = 40;
            world.heard.erase(40);
            world.submit(40, 1);
            // Any idle worker goes to it at once; else the first one to finish does.
            if (world.requests.size() < 2) {
                EXPECT_EQ(world.opens_of(40), 1);
            }
        }
    });
    EXPECT_EQ(replaced, 1);
    expect_all_written(world, world.batch);
    EXPECT_LE(world.scheduler.workers_started(), 2);
}

TEST(RenderScheduler, TheHeadGetsAWorkerWhenItsOnlyOneCrashesAndLaterOnesHoldTheRest)
{
    struct Case {
        const char* name;
        int crash_while_opening; // the head has no count yet: it fails to open
    };
    for (const Case c : {Case{"rendering", 0}, Case{"opening", 1}}) {
        SCOPED_TRACE(c.name);
        World world(2);
        for (int d = 1; d <= 3; ++d) {
            world.pages_of[d] = 6;
        }
        // Both workers render pages of document 2 when document 1 is handed over as the
        // first; the first worker to finish goes to it.
        world.submit(2);
        world.answer(1); // count of 2: worker 1 renders its page 1, worker 2 opens it
        world.answer(2); // worker 2 renders page 2
        world.submit(1, 1);
        world.submit(3);
        EXPECT_EQ(world.opens_of(1), 0);
        world.answer(1);
        ASSERT_EQ(world.opens_of(1), 1);
        const int head_worker = 1;
        if (c.crash_while_opening == 0) {
            ASSERT_EQ(world.answer(head_worker), 1);
        }
        world.crash(head_worker);
        const Heard& head = world.heard[1];
        if (c.crash_while_opening != 0) {
            EXPECT_EQ(head.count, -1);
            EXPECT_EQ(head.ended, 1);
        } else {
            // The page it was on fails; a fresh worker is started for the head at once.
            EXPECT_EQ(head.pages.at(1), 0);
            EXPECT_EQ(world.count(ActionKind::start_worker), 1);
            EXPECT_EQ(world.opens_of(1), 1);
        }
        world.batch = {1, 2, 3};
        world.submitted = 3;
        world.run();
        expect_all_written(world, {2, 3});
        EXPECT_EQ(world.heard[1].ended, 1);
        if (c.crash_while_opening == 0) {
            EXPECT_EQ(world.heard[1].end_value, 0);
            EXPECT_EQ(static_cast<int>(world.heard[1].pages.size()), 6);
        }
    }
}

TEST(RenderScheduler, APageShortOfSpaceWaitsOnlyForPagesTheCallerTakesWithoutIt)
{
    struct Case {
        const char* name;
        int consume_first;  // the caller has taken page 1 before page 2 runs short
        int expect_waiting; // page 2 goes back to waiting rather than failing
    };
    const Case cases[] = {
        {"page 1 held by the head", 0, 1},
        {"nothing held", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world(1);
        world.limits.look_ahead = 2;
        world.pages_of[1] = 3;
        world.pages_of[2] = 1;
        world.submit(1);
        world.answer(); // count
        world.answer(); // page 1 written; page 2 goes out
        ASSERT_EQ(world.heard[1].pages.at(1), 1);
        if (c.consume_first != 0) {
            world.scheduler.consumed(1, 1);
            world.apply();
        }
        world.no_space.insert({1, 2});
        world.answer(); // page 2: no space
        if (c.expect_waiting != 0) {
            EXPECT_EQ(world.heard[1].pages.count(2), 0u);
            EXPECT_EQ(world.count(ActionKind::render_page), 0) << "nothing goes out while short";
            world.scheduler.consumed(1, 1);
            world.apply();
            ASSERT_EQ(world.count(ActionKind::render_page), 1);
            EXPECT_EQ(world.requests.back().page, 2);
            world.answer();
            world.answer();
            EXPECT_EQ(world.heard[1].pages.at(2), 1);
            EXPECT_EQ(world.heard[1].end_value, 1);
        } else {
            EXPECT_EQ(world.heard[1].pages.at(2), 0);
            EXPECT_EQ(world.count(ActionKind::note), 1);
        }
    }
}

// A page of the head short of space while only documents after it hold pages: those go only
// after the head, so it fails rather than wait for ever. A page of a later document short of
// space waits for its turn.
TEST(RenderScheduler, AHeadPageShortOfSpaceFailsWhenOnlyLaterDocumentsHoldPages)
{
    World world(2);
    world.pages_of[1] = 2;
    world.pages_of[2] = 2;
    world.submit(1);
    world.submit(2);
    world.no_space.insert({2, 2});
    // Both workers open; document 2's worker renders its pages first.
    for (;;) {
        int worker = 0;
        for (const World::Request& request : world.requests) {
            if (request.document == 2) {
                worker = request.worker;
                break;
            }
        }
        if (worker == 0 || world.answer(worker) == 0) {
            break;
        }
    }
    ASSERT_EQ(world.heard[2].pages.at(1), 1);
    EXPECT_EQ(world.heard[2].pages.count(2), 0u);
    world.no_space.insert({1, 1});
    world.no_space.insert({1, 2});
    while (world.answer() != 0) {
    }
    EXPECT_EQ(world.heard[1].ended, 1);
    EXPECT_EQ(world.heard[1].end_value, 0);
    world.batch = {1, 2};
    world.submitted = 2;
    world.run();
    EXPECT_EQ(world.heard[2].end_value, 1);
}

TEST(RenderScheduler, ReleaseStopsOnlyWorkersThatMayStillWriteAndReportsAfterThem)
{
    World world(3);
    world.pages_of[1] = 5;
    world.submit(1);
    world.answer(1); // the first worker opens it; two more open it
    world.answer(2);
    // Two workers render, the third is opening when the caller lets go of it.
    const int rendering = world.worker_on(1, 1);
    ASSERT_NE(rendering, 0);
    world.scheduler.release(1);
    world.apply();
    int stopped = 0;
    int reported_after = 0;
    for (const SchedulerAction& action : world.actions) {
        if (action.kind == ActionKind::stop_worker) {
            ++stopped;
            EXPECT_EQ(reported_after, 0);
        }
        if (action.kind == ActionKind::report && action.event.kind == RenderEventKind::released) {
            reported_after = 1;
        }
    }
    int busy_rendering = 0;
    for (int page = 1; page <= 5; ++page) {
        busy_rendering += world.worker_on(1, page) != 0;
    }
    EXPECT_EQ(stopped, busy_rendering);
    EXPECT_EQ(reported_after, 1);
    EXPECT_EQ(world.scheduler.live_workers(), 3 - stopped);
    // Answers still on their way change nothing; the workers left take the next document.
    world.pages_of[2] = 2;
    world.batch = {2};
    world.run();
    EXPECT_EQ(world.heard[2].end_value, 1);
    EXPECT_EQ(world.heard[1].released, 1);
}

TEST(RenderScheduler, ADocumentThatDoesNotOpenFailsAndItsWorkerGoesOn)
{
    World world(1);
    world.pages_of[1] = -1;
    world.pages_of[2] = 2;
    world.pages_of[3] = 0;
    world.batch = {1, 2, 3};
    world.run();
    EXPECT_EQ(world.heard[1].count, -1);
    EXPECT_EQ(world.heard[1].end_value, 0);
    EXPECT_EQ(world.heard[2].end_value, 1);
    EXPECT_EQ(world.heard[3].count, 0);
    EXPECT_EQ(world.heard[3].end_value, 0);
    EXPECT_EQ(world.scheduler.workers_started(), 1);
}

TEST(RenderScheduler, DocumentsAheadHoldNoMoreThanTheLookAheadWhileTheCallerWaits)
{
    World world(4);
    for (int d = 1; d <= 6; ++d) {
        world.pages_of[d] = 10;
        world.submit(d);
    }
    // The caller takes nothing: every worker answers until nothing more goes out.
    while (world.answer() != 0) {
    }
    int head_pages = static_cast<int>(world.heard[1].pages.size());
    int ahead = 0;
    for (int d = 2; d <= 6; ++d) {
        ahead += static_cast<int>(world.heard[d].pages.size());
    }
    EXPECT_EQ(head_pages, world.limits.look_ahead);
    EXPECT_EQ(ahead, world.limits.look_ahead);
    EXPECT_EQ(world.scheduler.idle_reason(), engine::IdleReason::windows);
}

// Pages of 1000 bytes on a disk of 3500, of which the documents ahead may take 1000: the head
// holds two pages at most, and before any page size is known it renders one at a time.
TEST(RenderScheduler, TheHeadKeepsItsPagesWithinTheDiskTheDocumentsAheadLeaveIt)
{
    World world(4, 3500, 1000);
    world.pages_of[1] = 10;
    world.submit(1);
    world.answer(); // count: one page goes out, its size unknown
    EXPECT_EQ(world.count(ActionKind::render_page), 1);
    while (world.answer() != 0) {
    }
    EXPECT_EQ(world.heard[1].pages.size(), 2u);
    world.scheduler.consumed(1, 1);
    world.apply();
    EXPECT_EQ(world.count(ActionKind::render_page), 1);
    world.batch = {1};
    world.submitted = 1;
    world.run();
    expect_all_written(world, {1});
}

} // namespace
