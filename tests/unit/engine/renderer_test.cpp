// One renderer kept for many documents renders each of them, and fails on each, exactly as a
// fresh renderer per document does; its messages name the document they are about.

#include "tests/unit/engine/render_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/renderer.h"

// Sanitized builds look for memory faults, which a part of the corpus shows as well: they take
// every third corpus document and one round.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#    define RENDERER_TEST_SANITIZED 1
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#        define RENDERER_TEST_SANITIZED 1
#    endif
#endif

namespace {

using engine_test::fixture;

#ifdef RENDERER_TEST_SANITIZED
constexpr int sanitized = 1;
#else
constexpr int sanitized = 0;
#endif

// What rendering one document gave: whether it opened, its page count, each page's BMP file
// (empty when the page failed) and the messages on standard error.
struct DocumentResult {
    int opened = 0;
    int counted = 0;
    int pages = 0;
    std::vector<std::string> files;
    std::string messages;
};

// A page's BMP file, written through a memory stream; `ok` tells whether the renderer answered 1.
std::string
render_page(engine::RenderSession& session, int index, double dpi, int& ok)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) {
        ok = 0;
        return {};
    }
    ok = engine::render_page_to_bmp(session, index, dpi, dpi, stream, "page");
    std::fclose(stream);
    std::string bytes = ok != 0 ? std::string(data, size) : std::string();
    std::free(data);
    return bytes;
}

DocumentResult
render_document(engine::Renderer& renderer, const std::string& path, double dpi)
{
    DocumentResult result;
    testing::internal::CaptureStderr();
    {
        engine::RenderSessionOwner session;
        result.opened = engine::open_render_session(renderer, path, 1, session);
        if (result.opened != 0) {
            result.counted = engine::count_document_pages(*session, result.pages);
        }
        for (int index = 0; result.counted != 0 && index < result.pages; ++index) {
            int ok = 0;
            result.files.push_back(render_page(*session, index, dpi, ok));
        }
    }
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

DocumentResult
render_in_fresh_renderer(const std::string& path, double dpi)
{
    engine::RendererOwner renderer;
    if (engine::make_renderer(renderer) == 0) {
        ADD_FAILURE() << "no renderer";
        return {};
    }
    return render_document(*renderer, path, dpi);
}

void
expect_same(const DocumentResult& kept, const DocumentResult& fresh)
{
    EXPECT_EQ(kept.opened, fresh.opened);
    EXPECT_EQ(kept.counted, fresh.counted);
    EXPECT_EQ(kept.pages, fresh.pages);
    ASSERT_EQ(kept.files.size(), fresh.files.size());
    for (std::size_t page = 0; page < kept.files.size(); ++page) {
        EXPECT_EQ(kept.files[page].size(), fresh.files[page].size()) << "page " << page + 1;
        EXPECT_TRUE(kept.files[page] == fresh.files[page]) << "page " << page + 1;
    }
    EXPECT_EQ(kept.messages, fresh.messages);
}

struct Job {
    std::string path;
    double dpi = 72;
};

// Renders the jobs one after another in one renderer, `rounds` times over (a second round finds
// the first round's colour links and buffers), and compares each with a fresh renderer's result.
// Answers the number of jobs that gave pages.
int
compare_kept_with_fresh(const std::vector<Job>& jobs, int rounds)
{
    std::vector<DocumentResult> fresh;
    int with_pages = 0;
    for (const Job& job : jobs) {
        fresh.push_back(render_in_fresh_renderer(job.path, job.dpi));
        with_pages += fresh.back().files.empty() ? 0 : 1;
    }
    engine::RendererOwner renderer;
    if (engine::make_renderer(renderer) == 0) {
        ADD_FAILURE() << "no renderer";
        return 0;
    }
    for (int round = 1; round <= rounds; ++round) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE(
                jobs[i].path + " at " + std::to_string(jobs[i].dpi) + " dpi, round " +
                std::to_string(round));
            expect_same(render_document(*renderer, jobs[i].path, jobs[i].dpi), fresh[i]);
        }
    }
    return with_pages;
}

// Every fixture, the sizes of the kept page buffer going up and down (a high resolution between
// low ones), failing documents between good ones.
TEST(Renderer, KeptRendererRendersTheFixturesAsFreshOnes)
{
    std::vector<Job> jobs;
    for (const auto& entry : engine_test::fs::directory_iterator(fixture(""))) {
        if (entry.path().extension() == ".xps" && entry.path().filename() != "jxr_huge.xps" &&
            entry.path().filename() != "looping.xps") {
            jobs.push_back({entry.path().string(), 72});
        }
    }
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.path < b.path; });
    ASSERT_GT(jobs.size(), 10u);
    jobs.push_back({fixture("gradient.xps"), 400});
    jobs.push_back({fixture("landscape.xps"), 30});
    jobs.push_back({fixture("text.xps"), 300});
    jobs.push_back({fixture("text.xps"), 72});
    EXPECT_GT(compare_kept_with_fresh(jobs, 2), 10);
}

// The whole development corpus, damaged documents among them, at a low resolution.
TEST(Renderer, KeptRendererRendersTheCorpusAsFreshOnes)
{
    std::string corpus = std::string(PAGORAX_SOURCE_DIR) + "/../shared/corpus/dev";
    if (!engine_test::fs::is_directory(corpus)) {
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    std::vector<Job> all;
    for (const auto& entry : engine_test::fs::directory_iterator(corpus)) {
        all.push_back({entry.path().string(), 40});
    }
    std::sort(all.begin(), all.end(), [](const Job& a, const Job& b) { return a.path < b.path; });
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < all.size(); i += sanitized != 0 ? 3 : 1) {
        jobs.push_back(all[i]);
    }
    EXPECT_GT(compare_kept_with_fresh(jobs, sanitized != 0 ? 1 : 2), 0);
}

// A renderer's failures on one document are reported with the document's path and the cause,
// and leave nothing pending that a later document would be blamed for.
TEST(Renderer, FailuresNameTheirDocumentAndLeaveNothingPending)
{
    struct Case {
        const char* document;
        int opened;
        std::vector<int> pages_ok;
        const char* before; // the message around the path, when one is expected
        const char* after;
    };
    const Case cases[] = {
        {"not_a_zip.xps", 0, {}, "cannot open ", " as an XPS document: "},
        {"truncated.xps", 0, {}, "cannot open ", " as an XPS document: "},
        {"bad_page2.xps", 1, {1, 0, 1}, "cannot render page 2 of ", ": "},
        {"not_a_zip.xps", 0, {}, "cannot open ", " as an XPS document: "},
        {"report.xps", 1, {1, 1, 1}, "", ""},
    };
    engine::RendererOwner renderer;
    ASSERT_EQ(engine::make_renderer(renderer), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        std::string path = fixture(c.document);
        DocumentResult result = render_document(*renderer, path, 36);
        EXPECT_EQ(result.opened, c.opened);
        ASSERT_EQ(result.files.size(), c.pages_ok.size());
        for (std::size_t page = 0; page < c.pages_ok.size(); ++page) {
            EXPECT_EQ(result.files[page].empty() ? 0 : 1, c.pages_ok[page]) << page + 1;
        }
        if (*c.before != '\0') {
            std::string expected = std::string("xps: ") + c.before + path + c.after;
            EXPECT_NE(result.messages.find(expected), std::string::npos) << result.messages;
        } else {
            EXPECT_EQ(result.messages, "");
        }
        EXPECT_EQ(result.messages.find("UNHANDLED"), std::string::npos) << result.messages;
    }
}

} // namespace
