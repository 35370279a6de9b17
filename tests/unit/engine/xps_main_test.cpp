#include "render_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Sanitizer runtimes reserve far more address space than they use and abort when it is limited.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#    define ENGINE_TEST_SANITIZED 1
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#        define ENGINE_TEST_SANITIZED 1
#    endif
#endif

namespace {

using engine_test::fixture;
using engine_test::pillow_look;
using engine_test::render;
using engine_test::ScopedEnvironment;
using engine_test::ScratchFolder;
using engine_test::split_lines;

std::vector<std::string>
page_names(const std::string& stem, int pages)
{
    std::vector<std::string> names;
    for (int i = 1; i <= pages; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "_%04d.bmp", i);
        names.push_back(stem + name);
    }
    return names;
}

uint32_t
header_u32(const std::string& data, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(data[at])) |
        static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
        static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
        static_cast<uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

TEST(XpsMain, EveryFixturePageBecomesOneFileNamedByThePattern)
{
    struct Case {
        const char* fixture;
        const char* stem; // as the conversion writes it into the pattern
        const char* page_stem;
        int pages;
    };
    const Case cases[] = {
        {"text.xps", "text", "text", 1},
        {"report.xps", "report", "report", 3},
        {"images.xps", "images", "images", 1},
        {"gradient.xps", "gradient", "gradient", 1},
        {"landscape.xps", "landscape", "landscape", 1},
        {"openxps.xps", "openxps", "openxps", 1},
        {"100%.xps", "100%%", "100%", 1},
        {"a.b.xps", "a.b", "a.b", 1},
        {"jxr.xps", "jxr", "jxr", 1},
        {"jxr_alpha.xps", "jxr_alpha", "jxr_alpha", 1},
        {"sample.xps", "sample", "sample", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScratchFolder folder;
        ASSERT_EQ(render(fixture(c.fixture), folder.path + "/" + c.stem + "_%04d.bmp", "72x72"), 0);
        EXPECT_EQ(folder.names(), page_names(c.page_stem, c.pages));
    }
}

TEST(XpsMain, PageSizeFollowsTheResolutionAndTheHeaderRecordsIt)
{
    REQUIRE_PILLOW();
    struct Case {
        const char* fixture;
        const char* resolution;
        const char* size;
        uint32_t x_ppm;
        uint32_t y_ppm;
    };
    // report.xps has 4x3 inch pages, text.xps a Letter page, landscape.xps a landscape one.
    const Case cases[] = {
        {"report.xps", "72x72", "288x216", 2835, 2835},
        {"report.xps", "150x150", "600x450", 5906, 5906},
        {"report.xps", "600x600", "2400x1800", 23622, 23622},
        {"report.xps", "300x150", "1200x450", 11811, 5906},
        {"report.xps", "96", "384x288", 3780, 3780},
        {"text.xps", "150x150", "1275x1650", 5906, 5906},
        {"landscape.xps", "72x72", "792x612", 2835, 2835},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + c.resolution);
        ScratchFolder folder;
        ASSERT_EQ(render(fixture(c.fixture), folder.path + "/p_%04d.bmp", c.resolution), 0);
        std::string page = folder.path + "/p_0001.bmp";
        EXPECT_EQ(split_lines(pillow_look(page))[0], std::string("BMP RGB ") + c.size);

        std::string data = engine_test::read_file(page);
        ASSERT_GE(data.size(), 54u);
        EXPECT_EQ(header_u32(data, 2), data.size());              // file size
        EXPECT_EQ(header_u32(data, 10), 54u);                     // pixels follow both headers
        EXPECT_EQ(header_u32(data, 14), 40u);                     // BITMAPINFOHEADER
        EXPECT_EQ(header_u32(data, 26) & 0xFFFF, 1u);             // planes
        EXPECT_EQ(header_u32(data, 28) & 0xFFFF, 24u);            // bits per pixel
        EXPECT_EQ(header_u32(data, 30), 0u);                      // uncompressed
        EXPECT_GT(static_cast<int32_t>(header_u32(data, 22)), 0); // bottom-up
        EXPECT_EQ(header_u32(data, 38), c.x_ppm);
        EXPECT_EQ(header_u32(data, 42), c.y_ppm);
        uint32_t width = header_u32(data, 18);
        uint32_t height = header_u32(data, 22);
        EXPECT_EQ(data.size(), 54u + ((width * 3 + 3) & ~3u) * height);
    }
}

TEST(XpsMain, PixelsShowWhatThePagesDraw)
{
    REQUIRE_PILLOW();
    struct Case {
        const char* fixture;
        int page;
        std::vector<std::pair<int, int>> points;
        // Per point: 'k' dark, 'w' white, 'l' light, 'r' red, 'g' green, 'b' blue, 'm' mid grey.
        const char* expected;
    };
    // At 72 dpi one pixel is 4/3 of a page unit (1/96 inch).
    const Case cases[] = {
        // The black square moves: top left, centre, bottom right.
        {"report.xps", 1, {{30, 30}, {144, 108}, {260, 190}}, "kww"},
        {"report.xps", 2, {{30, 30}, {144, 108}, {260, 190}}, "wkw"},
        {"report.xps", 3, {{30, 30}, {144, 108}, {260, 190}}, "wwk"},
        // Checks of red and green on the left, blue on the right.
        {"images.xps", 1, {{10, 10}, {50, 10}, {10, 70}, {200, 100}}, "rggb"},
        // Black on the left fading to white on the right.
        {"gradient.xps", 1, {{2, 100}, {144, 100}, {285, 100}}, "kml"},
        // A black band across the top.
        {"landscape.xps", 1, {{400, 20}, {400, 300}}, "kw"},
        {"openxps.xps", 1, {{30, 30}, {200, 150}}, "kw"},
        // The JPEG XR image: blue on the left half, white on the right.
        {"jxr.xps", 1, {{50, 100}, {250, 100}}, "bw"},
        // Its alpha: opaque blue, then the black square beneath showing through, then paper.
        {"jxr_alpha.xps", 1, {{30, 100}, {110, 100}, {250, 100}}, "bkw"},
        // The same image in a zip with folder entries, and beside a part that cannot be read.
        {"jxr_folders.xps", 1, {{50, 100}, {250, 100}}, "bw"},
        {"jxr_unreadable_part.xps", 1, {{50, 100}, {250, 100}}, "bw"},
        // Five to eight channels drawn through their profiles (a direct mapping would give red):
        // embedded ones, one named by the markup in place of the embedded one, and one with
        // alpha whose transparent half shows the black beneath.
        {"jxr_channels.xps",
         1,
         {{36, 100}, {108, 100}, {180, 100}, {234, 100}, {270, 100}},
         "bggbk"},
        // A markup profile for other channels than the image's: its embedded one serves.
        {"jxr_channels.xps", 2, {{36, 100}, {200, 100}}, "bw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " page " + std::to_string(c.page));
        ScratchFolder folder;
        ASSERT_EQ(render(fixture(c.fixture), folder.path + "/p_%04d.bmp", "72"), 0);
        char name[32];
        std::snprintf(name, sizeof name, "/p_%04d.bmp", c.page);
        std::vector<std::string> lines = split_lines(pillow_look(folder.path + name, c.points));
        ASSERT_EQ(lines.size(), c.points.size() + 1);
        for (size_t i = 0; i < c.points.size(); ++i) {
            SCOPED_TRACE(lines[i + 1]);
            int r = 0;
            int g = 0;
            int b = 0;
            ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "%d,%d,%d", &r, &g, &b), 3);
            switch (c.expected[i]) {
                case 'k':
                    EXPECT_LT(r + g + b, 90);
                    break;
                case 'w':
                    EXPECT_EQ(r + g + b, 765);
                    break;
                case 'l':
                    EXPECT_GT(r + g + b, 700);
                    break;
                case 'm':
                    EXPECT_GT(r + g + b, 200);
                    EXPECT_LT(r + g + b, 565);
                    break;
                case 'r':
                    EXPECT_TRUE(r > 200 && g < 60 && b < 60);
                    break;
                case 'g':
                    EXPECT_TRUE(g > 120 && r < 60 && b < 60);
                    break;
                case 'b':
                    EXPECT_TRUE(b > 180 && r < 60 && g < 60);
                    break;
            }
        }
    }
}

TEST(XpsMain, EmbeddedObfuscatedFontDrawsDarkGlyphs)
{
    REQUIRE_PILLOW();
    ScratchFolder folder;
    ASSERT_EQ(render(fixture("text.xps"), folder.path + "/t_%04d.bmp", "72"), 0);
    // Count dark pixels along the baseline region of "Hello XPS" (96 units high at y 200).
    std::vector<std::pair<int, int>> points;
    for (int x = 36; x < 400; x += 2) {
        points.push_back({x, 140});
    }
    points.push_back({300, 600}); // far below the text: white
    std::vector<std::string> lines = split_lines(pillow_look(folder.path + "/t_0001.bmp", points));
    ASSERT_EQ(lines.size(), points.size() + 1);
    int dark = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        dark += engine_test::brightness(lines[i]) < 200 ? 1 : 0;
    }
    EXPECT_GT(dark, 15);
    EXPECT_EQ(engine_test::brightness(lines.back()), 765);
}

// The render call in a child process whose address space may grow by `headroom` bytes only, so
// that a large allocation fails; its workers inherit the limit. Captures its messages.
engine_test::RenderOutcome
render_with_little_memory(const std::string& input, const std::string& pattern, size_t headroom)
{
    testing::internal::CaptureStderr();
    pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
            _exit(99);
        }
        std::fclose(statm);
        rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
            static_cast<rlim_t>(headroom);
        rlimit limit = {size, size};
        _exit(setrlimit(RLIMIT_AS, &limit) == 0 ? render(input, pattern, "72") : 99);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    engine_test::RenderOutcome outcome;
    outcome.messages = testing::internal::GetCapturedStderr();
    outcome.answer = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(XpsMain, UndecodableImagePartIsNamedAndTheRestOfThePageRenders)
{
    REQUIRE_PILLOW();
    struct Case {
        const char* fixture;
        const char* part;
        int little_memory;
        const char* reason; // a further message, or ""
    };
    // A part that is no JPEG XR stream, one whose header claims 40000x40000 pixels (past the
    // decoder's cap), a real 4000x4000 one (48 MB) while memory runs short, one cut short, and
    // one of five channels with no profile to tell their colours.
    const Case cases[] = {
        {"jxr_broken.xps", "Resources/Images/bad.wdp", 0, ""},
        {"jxr_huge.xps", "Resources/Images/huge.wdp", 0, "40000x40000 pixels is too large"},
        {"jxr_large.xps", "Resources/Images/large.wdp", 1, "out of memory"},
        {"jxr_truncated.xps", "Resources/Images/cut.wdp", 0, "has a damaged header"},
        {"jxr_no_profile.xps",
         "Resources/Images/five.wdp",
         0,
         "5 colour channels has no colour profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
#ifdef ENGINE_TEST_SANITIZED
        if (c.little_memory != 0) {
            continue;
        }
#endif
        ScratchFolder folder;
        std::string pattern = folder.path + "/j_%04d.bmp";
        auto [answer, messages] = c.little_memory != 0
            ? render_with_little_memory(fixture(c.fixture), pattern, static_cast<size_t>(32) << 20)
            : engine_test::render_capturing(fixture(c.fixture), pattern, "72");
        EXPECT_EQ(answer, 0);
        EXPECT_NE(messages.find(c.part), std::string::npos) << messages;
        EXPECT_NE(messages.find(c.reason), std::string::npos) << messages;
        // The black square draws; where the image would be, the paper shows.
        std::vector<std::string> lines =
            split_lines(pillow_look(folder.path + "/j_0001.bmp", {{260, 190}, {50, 100}}));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_LT(engine_test::brightness(lines[1]), 90);
        EXPECT_EQ(engine_test::brightness(lines[2]), 765);
    }
}

TEST(XpsMain, RefusedPatternsWriteNothing)
{
    const char* patterns[] = {"p.bmp", "p_%d_%d.bmp", "p_%s.bmp", "p_%%d.bmp", "p_%n.bmp"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        ScratchFolder folder;
        EXPECT_NE(render(fixture("report.xps"), folder.path + "/" + pattern, "72"), 0);
        EXPECT_TRUE(folder.names().empty());
    }
}

TEST(XpsMain, AnotherDeviceIsRefused)
{
    ScratchFolder folder;
    std::string pattern = "-sOutputFile=" + folder.path + "/p_%04d.bmp";
    std::string input = fixture("report.xps");
    std::vector<std::string> words = {"pcl", "-sDEVICE=png16m", pattern, "-r72", input};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    EXPECT_NE(engine::xps_main(static_cast<int>(argv.size()), argv.data()), 0);
    EXPECT_TRUE(folder.names().empty());
}

TEST(XpsMain, UnreadableDocumentsFailWithoutPages)
{
    ScratchFolder inputs;
    std::string empty = inputs.path + "/empty.xps";
    std::ofstream(empty).close();
    std::string random_bytes = inputs.path + "/random.xps";
    {
        std::mt19937 generator(1234);
        std::ofstream out(random_bytes, std::ios::binary);
        for (int i = 0; i < 4096; ++i) {
            out.put(static_cast<char>(generator() & 0xFF));
        }
    }
    std::string pipe = inputs.path + "/pipe.xps"; // would block whoever opens it
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string documents[] = {
        inputs.path + "/missing.xps",
        pipe,
        empty,
        random_bytes,
        fixture("not_a_zip.xps"),
        fixture("truncated.xps"),
        inputs.path};
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        ScratchFolder folder;
        auto [answer, messages] =
            engine_test::render_capturing(document, folder.path + "/p_%04d.bmp", "72");
        EXPECT_NE(answer, 0);
        EXPECT_FALSE(messages.empty());
        // Every renderer error caught on the way was reported or passed over, none left pending.
        EXPECT_EQ(messages.find("UNHANDLED EXCEPTION"), std::string::npos) << messages;
        if (document == pipe || document == inputs.path) {
            EXPECT_NE(messages.find("is not a regular file"), std::string::npos) << messages;
        }
        EXPECT_TRUE(folder.names().empty());
    }
}

TEST(XpsMain, BadMarkupOnOnePageLeavesTheOtherPages)
{
    ScratchFolder folder;
    auto [answer, messages] = engine_test::render_capturing(
        fixture("bad_page2.xps"), folder.path + "/bad_%04d.bmp", "72");
    EXPECT_NE(answer, 0);
    EXPECT_NE(messages.find("page 2"), std::string::npos) << messages;
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"bad_0001.bmp", "bad_0003.bmp"}));
}

TEST(XpsMain, WatchdogEndsADocumentThatLoopsForever)
{
    ScopedEnvironment timeout("PAGORAX_RENDER_TIMEOUT", "2");
    ScratchFolder folder;
    auto start = std::chrono::steady_clock::now();
    auto [answer, messages] =
        engine_test::render_capturing(fixture("looping.xps"), folder.path + "/loop_%04d.bmp", "72");
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_NE(answer, 0);
    EXPECT_LT(seconds, 20);
    EXPECT_NE(messages.find("no progress"), std::string::npos) << messages;
    EXPECT_TRUE(folder.names().empty());
}

TEST(XpsMain, CrashOfAWorkerKeepsTheCallerAndTheOtherPages)
{
    struct Case {
        const char* workers;
        std::vector<std::string> pages;
    };
    // Page 2 crashes its worker: only that page is lost, whatever the number of workers, since
    // a fresh worker takes the pages after it.
    const Case cases[] = {{"1", {"r_0001.bmp", "r_0003.bmp"}}, {"3", {"r_0001.bmp", "r_0003.bmp"}}};
    ScopedEnvironment crash("PAGORAX_RENDER_CRASH_PAGE", "2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workers);
        ScopedEnvironment workers("PAGORAX_RENDER_WORKERS", c.workers);
        ScratchFolder folder;
        auto [answer, messages] =
            engine_test::render_capturing(fixture("report.xps"), folder.path + "/r_%04d.bmp", "72");
        EXPECT_NE(answer, 0);
        EXPECT_NE(
            messages.find(fixture("report.xps") + ": rendering page 2 crashed"), std::string::npos)
            << messages;
        EXPECT_NE(
            messages.find(fixture("report.xps") + ": 2 of 3 pages written"), std::string::npos)
            << messages;
        EXPECT_EQ(folder.names(), c.pages);
    }
}

TEST(XpsMain, ParallelWorkersWriteTheSameBytesAsOne)
{
    const char* documents[] = {"report.xps", "sample.xps"};
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        ScratchFolder one;
        ScratchFolder many;
        {
            ScopedEnvironment workers("PAGORAX_RENDER_WORKERS", "1");
            ASSERT_EQ(render(fixture(document), one.path + "/p_%04d.bmp", "100x80"), 0);
        }
        {
            ScopedEnvironment workers("PAGORAX_RENDER_WORKERS", "3");
            ASSERT_EQ(render(fixture(document), many.path + "/p_%04d.bmp", "100x80"), 0);
        }
        ASSERT_EQ(one.names(), many.names());
        for (const std::string& name : one.names()) {
            EXPECT_EQ(
                engine_test::read_file(one.path + "/" + name),
                engine_test::read_file(many.path + "/" + name))
                << name;
        }
    }
}

int
open_descriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         engine_test::fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(XpsMain, EachCallLeavesNoDescriptorOrChildBehind)
{
    int before = open_descriptors();
    for (const char* document : {"report.xps", "not_a_zip.xps", "bad_page2.xps"}) {
        ScratchFolder folder;
        engine_test::render_capturing(fixture(document), folder.path + "/p_%04d.bmp", "36");
    }
    EXPECT_EQ(open_descriptors(), before);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
