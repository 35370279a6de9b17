/*
 * Tests the render service with real service processes. Each test calls start with limits, submits
 * documents under numeric ids with a page file pattern into a scratch folder, and reads events one
 * at a time until every document has ended. Each page written is handed back through consumed;
 * release gives up a document early, and restart brings up a new service after the old one has
 * died. stop comes before the written files and the reaped child processes are checked.
 */
#include "engine/render_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <sys/wait.h>
#include <thread>

#include "render_helpers.h"

namespace {

using engine::RenderEvent;
using engine::RenderEventKind;
using engine::RenderRequest;
using engine::RenderService;
using engine_test::fixture;
using engine_test::ScratchFolder;

RenderRequest
request_for(const std::string& document, const std::string& folder)
{
    RenderRequest request;
    request.input = document;
    // The pattern puts files named like p_0001.bmp in the folder, which is the form the first test
    // expects.
    request.pattern = engine::page_file_pattern(folder + "/", "p");
    request.x_dpi = request.y_dpi = 50;
    return request;
}

engine::RenderLimits
limits_for(int workers)
{
    // Only the worker count and look-ahead are set; every other limit stays as read_render_limits
    // gives it. Look-ahead is twice the workers, as in the scheduler tests.
    engine::RenderLimits limits = engine::read_render_limits();
    limits.workers = workers;
    limits.look_ahead = 2 * workers;
    return limits;
}

// Reads events, taking every page away, until each of `documents` has ended. Answers the
// document_end values by document, or an empty map when the service ended first.
std::map<std::int32_t, int>
render_all(RenderService& service, int documents)
{
    std::map<std::int32_t, int> ended;
    RenderEvent event;
    while (static_cast<int>(ended.size()) < documents) {
        // An empty map makes the caller's comparison fail instead of waiting for events that will
        // never come.
        if (service.read_event(event) == 0) {
            return {};
        }
        // Only pages written with ok are handed back; a failed page is not passed to consumed.
        if (event.kind == RenderEventKind::page && event.ok != 0) {
            service.consumed(event.document, event.value);
        } else if (event.kind == RenderEventKind::document_end) {
            // The end value is 1 when the document rendered fully and 0 when it failed, as the
            // not_a_zip.xps case below shows.
            ended[event.document] = event.value;
        }
    }
    return ended;
}

TEST(RenderService, AServiceThatDiesIsReplacedAndRendersAgainWhileTheCallerRunsThreads)
{
    for (int signal_number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        RenderService service;
        ASSERT_EQ(service.start(limits_for(2)), 1);
        // From here on the caller runs a thread, as the converter does.
        std::atomic<int> done{0};
        std::thread busy([&done] {
            while (done.load() == 0) {
                std::this_thread::yield();
            }
        });
        ScratchFolder first;
        ASSERT_EQ(service.submit(1, request_for(fixture("report.xps"), first.path), 0), 1);
        RenderEvent event;
        // Waiting for the first event makes sure the service is running document 1 before it is
        // killed.
        ASSERT_EQ(service.read_event(event), 1);
        const pid_t old_service = service.service_process();
        ASSERT_GT(old_service, 0);
        ASSERT_EQ(kill(old_service, signal_number), 0);
        // Drains events until read_event answers 0, which means the service has been seen to end.
        while (service.read_event(event) != 0) {
        }

        ASSERT_EQ(service.restart(), 1);
        EXPECT_NE(service.service_process(), old_service);
        ScratchFolder again;
        ASSERT_EQ(service.submit(1, request_for(fixture("report.xps"), again.path), 0), 1);
        ASSERT_EQ(service.submit(2, request_for(fixture("sample.xps"), again.path), 0), 1);
        // Id 1 is used again after the restart, and both documents end with 1.
        EXPECT_EQ(render_all(service, 2), (std::map<std::int32_t, int>{{1, 1}, {2, 1}}));
        done.store(1);
        busy.join();
        service.stop();
        EXPECT_EQ(
            again.names(), (std::vector<std::string>{"p_0001.bmp", "p_0002.bmp", "p_0003.bmp"}));
    }
    // With nothing left to reap, waitpid fails with ECHILD, so no child process is left behind by
    // either signal case.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// One worker renders document after document in one renderer: a page comes out as it does from
// a fresh worker, and a crash costs only its page.
TEST(RenderService, AWorkerThatTakesDocumentAfterDocumentWritesWhatAFreshOneWrites)
{
    ScratchFolder fresh;
    {
        engine_test::ScopedEnvironment workers("PAGORAX_RENDER_WORKERS", "1");
        ASSERT_EQ(engine_test::render(fixture("report.xps"), fresh.path + "/p_%04d.bmp", "50"), 0);
    }
    // The service's processes write on the standard error they were started with.
    testing::internal::CaptureStderr();
    RenderService service;
    ASSERT_EQ(service.start(limits_for(1)), 1);
    ScratchFolder folders[4];
    const char* documents[] = {"sample.xps", "report.xps", "not_a_zip.xps", "report.xps"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(service.submit(i + 1, request_for(fixture(documents[i]), folders[i].path), 0), 1);
    }
    const std::map<std::int32_t, int> ended = render_all(service, 4);
    service.stop();
    const std::string messages = testing::internal::GetCapturedStderr();
    // Document 3 fails to open, yet document 4 after it still ends with 1 on the same single
    // worker.
    EXPECT_EQ(ended, (std::map<std::int32_t, int>{{1, 1}, {2, 1}, {3, 0}, {4, 1}}));
    EXPECT_NE(messages.find(fixture("not_a_zip.xps")), std::string::npos) << messages;
    // Indices 1 and 3 are the report.xps runs, one before and one after the failing document; both
    // must match the fresh render byte for byte.
    for (int i : {1, 3}) {
        ASSERT_EQ(folders[i].names(), fresh.names());
        for (const std::string& name : fresh.names()) {
            EXPECT_EQ(
                engine_test::read_file(folders[i].path + "/" + name),
                engine_test::read_file(fresh.path + "/" + name))
                << name;
        }
    }
}

TEST(RenderService, ReleaseOfADocumentStillRenderingLeavesNothingWrittenAfterIt)
{
    engine_test::ScopedEnvironment timeout("PAGORAX_RENDER_TIMEOUT", "60");
    RenderService service;
    ASSERT_EQ(service.start(limits_for(2)), 1);
    ScratchFolder looping;
    ScratchFolder after;
    ASSERT_EQ(service.submit(1, request_for(fixture("looping.xps"), looping.path), 0), 1);
    RenderEvent event;
    ASSERT_EQ(service.read_event(event), 1);
    // A page_count event means the worker has opened the document and is on its endless page when
    // release is called.
    ASSERT_EQ(event.kind, RenderEventKind::page_count);
    // Its page never ends: the release stops the worker and says so.
    ASSERT_EQ(service.release(1), 1);
    ASSERT_EQ(service.read_event(event), 1);
    EXPECT_EQ(event.kind, RenderEventKind::released);
    EXPECT_TRUE(looping.names().empty());
    // The service goes on with the next document.
    ASSERT_EQ(service.submit(2, request_for(fixture("report.xps"), after.path), 0), 1);
    EXPECT_EQ(render_all(service, 1), (std::map<std::int32_t, int>{{2, 1}}));
    service.stop();
    // Checked again after stop, so nothing was written even after the release was reported.
    EXPECT_TRUE(looping.names().empty());
}

} // namespace
