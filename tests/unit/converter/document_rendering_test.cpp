#include "converter/document_rendering.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "converter/options.h"
#include "fresh_state.h"

namespace fs = std::filesystem;

namespace {

std::string
fixture(const std::string& name)
{
    return std::string(PAGORAX_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Waits until every page of the rendering is accounted for.
void
wait_for_end(converter::BatchRendering& rendering, const converter::DocumentRender& render)
{
    std::vector<converter::ImageJobPool::Result> results;
    while (!render.ended && rendering.wait(results) != 0) {
    }
}

struct ScopedWorkers {
    ScopedWorkers()
    {
        ::setenv("PAGORAX_WORKERS", "4", 1);
    }
    ~ScopedWorkers()
    {
        ::unsetenv("PAGORAX_WORKERS");
    }
};

// A document rendered ahead is used at its turn only while its source is the file it was; a
// source replaced meanwhile is rendered again.
TEST(BatchRendering, SourceChangedAfterRenderingAheadIsRenderedAgain)
{
    reset_run_state();
    converter::options.x_dpi = converter::options.y_dpi = 36;
    TempDir dir;
    const std::string first = dir / "first.xps";
    const std::string second = dir / "second.xps";
    fs::copy_file(fixture("report.xps"), first);
    fs::copy_file(fixture("report.xps"), second);
    ::setenv("TMPDIR", std::string(dir / "").c_str(), 1);
    ScopedWorkers workers;

    for (const int replace : {0, 1}) {
        SCOPED_TRACE(replace);
        converter::BatchRendering rendering;
        ASSERT_EQ(rendering.start({first, second}, 1), 1);
        std::unique_ptr<converter::DocumentRender> one = rendering.take(first);
        wait_for_end(rendering, *one);
        rendering.finish(std::move(one));
        if (replace) {
            // The second document was handed over with the first; now it is another file.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fs::remove(second);
            fs::copy_file(fixture("text.xps"), second);
        }
        std::unique_ptr<converter::DocumentRender> two = rendering.take(second);
        wait_for_end(rendering, *two);
        EXPECT_EQ(two->pages, replace ? 1 : 3);
        EXPECT_EQ(two->id, replace ? 3 : 2) << "rendered again only when replaced";
        rendering.finish(std::move(two));
        rendering.stop();
        fs::copy_file(fixture("report.xps"), second, fs::copy_options::overwrite_existing);
    }
    ::unsetenv("TMPDIR");
}

} // namespace
