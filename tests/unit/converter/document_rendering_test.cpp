#include "converter/document_rendering.h"

#include <filesystem>
#include <fstream>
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
// source replaced meanwhile, or rewritten in place with its size and modification time kept, is
// rendered again.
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

    enum Change { none, replaced, rewritten_in_place };
    for (const Change change : {none, replaced, rewritten_in_place}) {
        SCOPED_TRACE(change);
        converter::BatchRendering rendering;
        ASSERT_EQ(rendering.start({first, second}), 1);
        std::unique_ptr<converter::DocumentRender> one = rendering.take(first);
        wait_for_end(rendering, *one);
        rendering.finish(std::move(one));
        // The second document was handed over with the first; now it is another file.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (change == replaced) {
            fs::remove(second);
            fs::copy_file(fixture("text.xps"), second);
        } else if (change == rewritten_in_place) {
            // Same bytes, same size, the modification time set back: only the status-change
            // time tells.
            const auto modified = fs::last_write_time(second);
            std::ifstream in(second, std::ios::binary);
            const std::string bytes(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            std::ofstream(second, std::ios::binary | std::ios::trunc) << bytes;
            fs::last_write_time(second, modified);
        }
        std::unique_ptr<converter::DocumentRender> two = rendering.take(second);
        wait_for_end(rendering, *two);
        EXPECT_EQ(two->pages, change == replaced ? 1 : 3);
        EXPECT_EQ(two->id, change == none ? 2 : 3) << "rendered again only when changed";
        rendering.finish(std::move(two));
        rendering.stop();
        fs::copy_file(fixture("report.xps"), second, fs::copy_options::overwrite_existing);
    }
    ::unsetenv("TMPDIR");
}

} // namespace
