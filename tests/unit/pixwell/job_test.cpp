/*
 * Tests the job interface one call at a time: img_create gives a handle, img_set_option and
 * img_add_page fill the job in any order, img_save writes the file and img_release frees the
 * handle. The Job fixture gives each test its own folder, a 16 by 4 grey page and one live handle,
 * and releases that handle afterwards. The tests check accepted and refused option values, that a
 * refused value leaves the earlier one in force, that saves replace files or keep them on request,
 * and that each failed save prints exactly one stderr line and writes no file.
 */
#include "pixwell/job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "page_files.h"
#include "pixwell/image_codes.h"
#include "pixwell/pixwell.h"

namespace {

using namespace pixwell;

// The grey level rises by 8 per column and ignores the row: on the 16-pixel-wide page x runs from
// 0 to 15, giving levels 0 to 120.
pixwell::Rgb
grey_ramp(int x, int)
{
    // A wider page would wrap through the cast, since x = 32 gives 256, which becomes 0.
    const auto v = static_cast<std::uint8_t>(x * 8);
    return pixwell::Rgb{v, v, v};
}

// Each test gets a fresh TempDir holding page.bmp, and a handle made in SetUp and released in
// TearDown.
class Job : public testing::Test {
protected:
    void
    SetUp() override
    {
        page = dir / "page.bmp";
        page_files::write_file(page, page_files::bmp_bytes(16, 4, grey_ramp));
        handle = img_create();
        // A fatal failure in SetUp stops the test body from running on a handle of zero or less.
        ASSERT_GT(handle, 0);
    }
    void
    TearDown() override
    {
        // The answer is ignored: if SetUp failed, handle is still 0, and JobHandles shows that
        // releasing 0 just answers 0.
        img_release(handle);
    }
    int
    number(std::int32_t id, std::int32_t value)
    {
        // Numeric options pass a null text pointer, with the number as the fourth argument and the
        // fifth argument zero.
        return img_set_option(handle, id, nullptr, value, 0);
    }
    int
    text(std::int32_t id, const std::string& value)
    {
        // Text options pass the string with both numbers zero; c_str() stays valid only for the
        // duration of this call.
        return img_set_option(handle, id, value.c_str(), 0, 0);
    }

    TempDir dir;
    std::string page;
    std::int32_t handle = 0;
};

// Each option's range is bounded from both sides, for example DPI 1 and 65535 accepted but 0 and
// 65536 refused, and compression 0 to 6 accepted but -1 and 7 refused; ids 3, 4, 14, 0 and -1 are
// refused whatever the value.
TEST_F(Job, AcceptsEveryOptionInRangeAndRefusesTheRest)
{
    struct Case {
        std::int32_t id;
        std::int32_t value;
        int answer;
    } cases[] = {
        {IMG_OPT_FORMAT, FORMAT_BMP, 1},
        {IMG_OPT_FORMAT, FORMAT_PCX, 1},
        {IMG_OPT_FORMAT, 0, 0},
        {IMG_OPT_FORMAT, 9, 0},
        {IMG_OPT_BITS, 1, 1},
        {IMG_OPT_BITS, 4, 1},
        {IMG_OPT_BITS, 8, 1},
        {IMG_OPT_BITS, 24, 1},
        {IMG_OPT_BITS, 2, 0},
        {IMG_OPT_BITS, 3, 0},
        {IMG_OPT_BITS, 7, 0},
        {IMG_OPT_BITS, 32, 0},
        {IMG_OPT_X_DPI, 1, 1},
        {IMG_OPT_X_DPI, 65535, 1},
        {IMG_OPT_X_DPI, 0, 0},
        {IMG_OPT_X_DPI, 65536, 0},
        {IMG_OPT_Y_DPI, 65536, 0},
        {IMG_OPT_Y_DPI, -72, 0},
        {IMG_OPT_QUALITY, 1, 1},
        {IMG_OPT_QUALITY, 100, 1},
        {IMG_OPT_QUALITY, 0, 0},
        {IMG_OPT_QUALITY, 101, 0},
        {IMG_OPT_COMPRESSION, 0, 1},
        {IMG_OPT_COMPRESSION, 6, 1},
        {IMG_OPT_COMPRESSION, 7, 0},
        {IMG_OPT_COMPRESSION, -1, 0},
        {IMG_OPT_MULTIPAGE, 0, 1},
        {IMG_OPT_MULTIPAGE, 1, 1},
        {IMG_OPT_MULTIPAGE, 2, 0},
        {IMG_OPT_BITS_VARIANT, 1, 1},
        {IMG_OPT_BITS_VARIANT, 0, 1},
        {IMG_OPT_BITS_VARIANT, 2, 0},
        {IMG_OPT_BITS_VARIANT, -1, 0},
        {IMG_OPT_KEEP_EXISTING, 0, 1},
        {IMG_OPT_KEEP_EXISTING, 1, 1},
        {IMG_OPT_KEEP_EXISTING, 2, 0},
        {3, 1, 0},
        {4, 1, 0},
        {14, 0, 0},
        {0, 0, 0},
        {-1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.id << " = " << c.value);
        // Answers are compared as 1 or 0, so a call that returned any other nonzero value would
        // fail here.
        EXPECT_EQ(number(c.id, c.value), c.answer);
    }
    EXPECT_EQ(text(IMG_OPT_OUTPUT_FILE, dir / "a.png"), 1);
    EXPECT_EQ(text(IMG_OPT_MULTIPAGE_FILE, dir / "a.tif"), 1);
    // Both an empty name and a null pointer are refused for the output file name.
    EXPECT_EQ(text(IMG_OPT_OUTPUT_FILE, ""), 0);
    EXPECT_EQ(img_set_option(handle, IMG_OPT_OUTPUT_FILE, nullptr, 0, 0), 0);
}

// Format 42, bits 16, DPI 0 and an empty or null name are all refused after valid values were set,
// so the save must still write an 8-bit BMP at 300 dpi to kept.bmp.
TEST_F(Job, ARefusedValueLeavesTheEarlierOne)
{
    const std::string out = dir / "kept.bmp";
    ASSERT_EQ(text(IMG_OPT_OUTPUT_FILE, out), 1);
    ASSERT_EQ(number(IMG_OPT_FORMAT, FORMAT_BMP), 1);
    ASSERT_EQ(number(IMG_OPT_BITS, 8), 1);
    ASSERT_EQ(number(IMG_OPT_X_DPI, 300), 1);
    ASSERT_EQ(number(IMG_OPT_FORMAT, 42), 0);
    ASSERT_EQ(number(IMG_OPT_BITS, 16), 0);
    ASSERT_EQ(number(IMG_OPT_X_DPI, 0), 0);
    ASSERT_EQ(text(IMG_OPT_OUTPUT_FILE, ""), 0);
    ASSERT_EQ(img_set_option(handle, IMG_OPT_OUTPUT_FILE, nullptr, 0, 0), 0);
    ASSERT_EQ(img_add_page(handle, page.c_str()), 1);
    ASSERT_EQ(img_save(handle), 1);
    std::ifstream in(out, std::ios::binary);
    // 42 bytes cover the 14-byte file header and the info header up to the low bytes of its
    // horizontal resolution field.
    unsigned char head[42] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(head[0], 'B');
    EXPECT_EQ(head[28], 8);                     // bits per pixel
    // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre, stored as 11811; this fits in the
    // field's low two bytes, so the upper two are not read.
    EXPECT_EQ(head[38] | head[39] << 8, 11811); // 300 dpi in pixels per metre
}

// The page is added before the name and format are set, so img_save must use whatever options are
// in force when it runs.
TEST_F(Job, OptionsMaySetBeforeOrAfterThePages)
{
    ASSERT_EQ(img_add_page(handle, page.c_str()), 1);
    ASSERT_EQ(text(IMG_OPT_OUTPUT_FILE, dir / "late.pcx"), 1);
    ASSERT_EQ(number(IMG_OPT_FORMAT, FORMAT_PCX), 1);
    ASSERT_EQ(img_save(handle), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "late.pcx"));
}

// The old three-byte file must be replaced by a larger PNG with mode 0644 under umask 022, and the
// folder must list only out.png and page.bmp, so no temporary name is left behind.
TEST_F(Job, SavesReplaceTheFileAndLeaveNoTemporary)
{
    const std::string out = dir / "out.png";
    page_files::write_file(out, {'o', 'l', 'd'});
    ASSERT_EQ(text(IMG_OPT_OUTPUT_FILE, out), 1);
    ASSERT_EQ(number(IMG_OPT_FORMAT, FORMAT_PNG), 1);
    ASSERT_EQ(img_add_page(handle, page.c_str()), 1);
    const mode_t old_mask = ::umask(022);
    // Only the save runs under the test's umask; the old mask is restored before any assertion can
    // end the test.
    const int saved = img_save(handle);
    ::umask(old_mask);
    ASSERT_EQ(saved, 1);
    EXPECT_GT(std::filesystem::file_size(out), 3u);
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(
        page_files::folder_names(dir.path()), (std::vector<std::string>{"out.png", "page.bmp"}));
}

// With keep-existing set, the save answers 0, prints nothing and leaves the 3-byte file alone;
// once that file is removed, the same handle saves with 1, so a refused save leaves the job
// usable.
TEST_F(Job, KeepingExistingFilesFailsTheSaveAndLeavesTheFile)
{
    const std::string out = dir / "out.png";
    page_files::write_file(out, {'o', 'l', 'd'});
    ASSERT_EQ(text(IMG_OPT_OUTPUT_FILE, out), 1);
    ASSERT_EQ(number(IMG_OPT_FORMAT, FORMAT_PNG), 1);
    ASSERT_EQ(number(IMG_OPT_KEEP_EXISTING, 1), 1);
    ASSERT_EQ(img_add_page(handle, page.c_str()), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(img_save(handle), 0);
    // The caller asked to keep what exists and chooses another name: nothing to report.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::filesystem::file_size(out), 3u);
    EXPECT_EQ(
        page_files::folder_names(dir.path()), (std::vector<std::string>{"out.png", "page.bmp"}));
    std::filesystem::remove(out);
    EXPECT_EQ(img_save(handle), 1); // a free name is written as ever
    EXPECT_GT(std::filesystem::file_size(out), 3u);
}

// Each case builds its own handle, save answers 0 with exactly one line on stderr, the folder
// still holds only page.bmp, and releasing the failed job still answers 1.
TEST_F(Job, FailedSavesAnswerZeroAndWriteNothing)
{
    struct Case {
        const char* name;
        std::int32_t format;
        std::int32_t bits;
        std::int32_t multipage;
        bool with_page;
        bool with_name;
    } cases[] = {
        {"no page", FORMAT_PNG, 24, 0, false, true},
        {"no output name", FORMAT_PNG, 24, 0, true, false},
        {"multi-page PNG", FORMAT_PNG, 24, 1, true, true},
        {"JPEG at 4 bits", FORMAT_JPG, 4, 0, true, true},
        {"GIF at 24 bits", FORMAT_GIF, 24, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t job = img_create();
        ASSERT_GT(job, 0);
        // The answers to these calls are not checked: each case only needs img_save to answer 0,
        // whichever step refuses the combination.
        img_set_option(job, IMG_OPT_FORMAT, nullptr, c.format, 0);
        img_set_option(job, IMG_OPT_BITS, nullptr, c.bits, 0);
        img_set_option(job, IMG_OPT_MULTIPAGE, nullptr, c.multipage, 0);
        if (c.with_name) {
            // Both the single-page and multi-page names are set, so a job that has a name has one
            // whichever form it takes.
            img_set_option(job, IMG_OPT_OUTPUT_FILE, (dir / "out").c_str(), 0, 0);
            img_set_option(job, IMG_OPT_MULTIPAGE_FILE, (dir / "out").c_str(), 0, 0);
        }
        if (c.with_page)
            img_add_page(job, page.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(img_save(job), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        // One line means exactly one newline character in the captured text.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(page_files::folder_names(dir.path()), std::vector<std::string>{"page.bmp"});
        EXPECT_EQ(img_release(job), 1);
    }
}

// Two live handles must differ and raise live_jobs by 2, and a handle made after a release must
// differ from the released one; released, zero, negative and never-issued handles are refused with
// 0 by every call, including a second release.
TEST(JobHandles, AreDistinctAndReleasedOnce)
{
    const std::size_t before = pixwell::live_jobs();
    const std::int32_t a = img_create();
    const std::int32_t b = img_create();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(pixwell::live_jobs(), before + 2);
    EXPECT_EQ(img_release(a), 1);
    const std::int32_t c = img_create();
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    // A released handle and handles never given out reach no job.
    for (std::int32_t bad : {a, 0, -1, 999999}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(img_add_page(bad, "/x.bmp"), 0);
        EXPECT_EQ(img_set_option(bad, IMG_OPT_FORMAT, nullptr, FORMAT_PNG, 0), 0);
        EXPECT_EQ(img_save(bad), 0);
        EXPECT_EQ(img_release(bad), 0);
    }
    EXPECT_EQ(img_release(b), 1);
    EXPECT_EQ(img_release(c), 1);
    EXPECT_EQ(pixwell::live_jobs(), before);
    // c is already released, so this call answers 0 before the null path matters.
    EXPECT_EQ(img_add_page(c, nullptr), 0);
}

} // namespace
