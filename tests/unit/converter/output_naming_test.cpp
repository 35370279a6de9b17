/*
 * Tests choose_output_name and save_under_free_name. choose_output_name picks the first free
 * output name by adding a counter of at least three digits before the extension.
 * save_under_free_name retries an image library save under the next free name when the wanted one
 * turns out to be taken. The save tests swap the library's img_save and img_set_option pointers
 * for taking_save and noting_set_option. noting_set_option records the last name set on a job, and
 * taking_save can first write a file of its own under that name, so the name becomes taken between
 * choosing and saving. The shared counters takes, only_take and saves steer and observe this, and
 * are reset for each case.
 */
#include "converter/output_naming.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "converter/options.h"
#include "imaging/image_library.h"
#include "platform/files.h"
#include "tests/unit/converter/fresh_state.h"

namespace fs = std::filesystem;

namespace {

// The real library, except that a save first puts a file of another writer under the name it was
// given, `takes` times (and with `only_take` then fails at once, as the library would).
int takes = 0;
bool only_take = false;
// Counts every call to taking_save, including those that only take the name; the tests compare it
// with the number of tries expected.
int saves = 0;
// The last non-null text passed to img_set_option, which taking_save uses as the file name to
// take.
std::string given_name;
// The library's own entry points, kept so that the wrappers can forward to them after SetUp
// replaces the pointers.
imaging::ImgSaveFn real_save = nullptr;
imaging::ImgSetOptionFn real_set_option = nullptr;

std::int32_t
noting_set_option(
    std::int32_t job, std::int32_t id, const char* text, std::int32_t number, std::int32_t reserved)
{
    // Options given as a number pass a null text; those leave the recorded name as it was.
    if (text != nullptr) {
        given_name = text;
    }
    return real_set_option(job, id, text, number, reserved);
}

std::int32_t
taking_save(std::int32_t job)
{
    ++saves;
    // While takes remain, the wanted file is written with the text other before the real save, so
    // that without overwrite the real save finds the name taken.
    if (takes > 0) {
        --takes;
        std::ofstream(given_name) << "other";
        if (only_take) {
            return 0;
        }
    }
    return real_save(job);
}

class OutputNaming : public testing::Test {
protected:
    void
    SetUp() override
    {
        reset_run_state();
    }

    TempDir dir_;
};

// Builds stem, then each number from `from` to `to` padded to three digits, then extension; stem
// k/scan, 1 to 2 and .tif give k/scan001.tif and k/scan002.tif.
std::vector<std::string>
numbered_range(const std::string& stem, int from, int to, const std::string& extension)
{
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%03d", i);
        names.push_back(stem + digits + extension);
    }
    return names;
}

TEST_F(OutputNaming, FirstFreeNameInEveryCase)
{
    struct Case {
        const char* label;
        std::vector<std::string> existing;
        std::string wanted;
        int overwrite;
        std::string expected;
    };
    // Names 001 through 999 and the plain name are all taken, so the search must go past three
    // digits and lands on k/scan1000.tif.
    std::vector<std::string> thousand = numbered_range("k/scan", 1, 999, ".tif");
    thousand.push_back("k/scan.tif");
    // The expected names show the rules: an already numbered name gets a further counter instead
    // of a higher one, the lowest free number wins even past gaps, the counter goes before the
    // last dot of the file name only and not one in a folder, an existing folder does not count as
    // taken, and with overwrite the wanted name is kept even when taken.
    const Case cases[] = {
        {"free", {}, "scan.tif", 0, "scan.tif"},
        {"free with overwrite", {}, "scan.tif", 1, "scan.tif"},
        {"taken", {"scan.tif"}, "scan.tif", 0, "scan001.tif"},
        {"next", {"scan.tif", "scan001.tif"}, "scan.tif", 0, "scan002.tif"},
        {"gap filled", {"scan.tif", "scan002.tif"}, "scan.tif", 0, "scan001.tif"},
        {"past 999", thousand, "k/scan.tif", 0, "k/scan1000.tif"},
        {"numbered again", {"scan001.tif"}, "scan001.tif", 0, "scan001001.tif"},
        {"page name", {"out/report_0001.tif"}, "out/report_0001.tif", 0, "out/report_0001001.tif"},
        {"several dots", {"my.report_0001.tif"}, "my.report_0001.tif", 0, "my.report_0001001.tif"},
        {"no extension", {"out/name"}, "out/name", 0, "out/name001"},
        {"dot in folder only", {"a.b/name"}, "a.b/name", 0, "a.b/name001"},
        {"hidden name", {".tif"}, ".tif", 0, "001.tif"},
        {"folder is free", {"dir.tif/"}, "dir.tif", 0, "dir.tif"},
        {"numbered folder is free", {"d.tif", "d001.tif/"}, "d.tif", 0, "d001.tif"},
        {"overwrite", {"scan.tif", "scan001.tif"}, "scan.tif", 1, "scan.tif"},
        {"dot-dot resolved on the text",
         {"x/scan.tif"},
         "x/sub/../scan.tif",
         0,
         "x/sub/../scan001.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        make_entries(dir, c.existing);
        // The option is a global read by choose_output_name, so it is set for each case.
        converter::options.overwrite = c.overwrite;
        std::string final_name;
        converter::choose_output_name(dir / c.wanted, final_name);
        EXPECT_EQ(final_name, dir / c.expected);
    }
}

TEST_F(OutputNaming, UnreadableFilesCountAsFree)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    make_entries(dir_, {"locked/scan.tif", "scan.tif", "scan001.tif"});
    // With scan001.tif unreadable it counts as free, so the search stops at 001 even though the
    // file exists.
    ASSERT_EQ(::chmod((dir_ / "scan001.tif").c_str(), 0), 0);
    std::string final_name;
    converter::choose_output_name(dir_ / "scan.tif", final_name);
    EXPECT_EQ(final_name, dir_ / "scan001.tif");

    // Once the folder cannot be searched, nothing inside it is found, so the wanted name itself
    // comes back.
    ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0), 0);
    // The mode is put back right after the call and before any expectation, so that TempDir can
    // remove the folder whatever the outcome.
    converter::choose_output_name(dir_ / "locked/scan.tif", final_name);
    ::chmod((dir_ / "locked").c_str(), 0700);
    EXPECT_EQ(final_name, dir_ / "locked/scan.tif");
}

TEST_F(OutputNaming, RelativeNamesStayRelative)
{
    make_entries(dir_, {"scan.tif", "scan001.tif", "out/page.png"});
    std::string start;
    ASSERT_TRUE(platform::current_directory(start));
    // The names below are relative and are resolved against the current directory, which is
    // switched to the temp folder and back before any expectation.
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    std::string first;
    std::string second;
    std::string third;
    converter::choose_output_name("scan.tif", first);
    converter::choose_output_name("out/page.png", second);
    converter::choose_output_name("other.tif", third);
    ASSERT_EQ(::chdir(start.c_str()), 0);
    // scan.tif and scan001.tif exist, so the next free number is 002; each returned name keeps its
    // relative form.
    EXPECT_EQ(first, "scan002.tif");
    EXPECT_EQ(second, "out/page001.png");
    EXPECT_EQ(third, "other.tif");
}

class SaveUnderFreeName : public OutputNaming {
protected:
    void
    SetUp() override
    {
        OutputNaming::SetUp();
        // The library is loaded for real first; its entry points are then kept and replaced, and
        // TearDown releases it.
        ASSERT_EQ(imaging::load_image_library(), 1);
        real_save = imaging::img_save;
        real_set_option = imaging::img_set_option;
        imaging::img_save = &taking_save;
        imaging::img_set_option = &noting_set_option;
        // The counters are globals shared with the wrappers, so they are cleared for each test.
        takes = saves = 0;
        only_take = false;
        page_ = dir_ / "page.bmp";
        // A 1 x 1 24-bit BMP page.
        const unsigned char bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                                     0,   0,   0,  1, 0, 0, 0, 1, 0, 0, 0,  1, 0, 24, 0,
                                     0,   0,   0,  0, 4, 0, 0, 0, 0, 0, 0,  0, 0, 0,  0,
                                     0,   0,   0,  0, 0, 0, 0, 0, 0, 9, 9,  9, 0};
        std::ofstream(page_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp), sizeof bmp);
    }

    void
    TearDown() override
    {
        imaging::release_image_library();
    }

    // A PNG job of the page saved for `wanted`; the name it went under, or "" when not saved.
    std::string
    save(const std::string& wanted)
    {
        // The job is released whether or not the save succeeded; only a return of 1 counts as
        // saved.
        const std::int32_t job = imaging::img_create();
        imaging::img_set_option(job, imaging::IMG_OPT_FORMAT, nullptr, imaging::FORMAT_PNG, 0);
        imaging::img_add_page(job, page_.c_str());
        std::string final_name;
        testing::internal::CaptureStderr(); // the library's word on each name found taken
        const int saved =
            converter::save_under_free_name(job, imaging::IMG_OPT_OUTPUT_FILE, wanted, final_name);
        testing::internal::GetCapturedStderr();
        imaging::img_release(job);
        return saved == 1 ? final_name : "";
    }

    std::string
    read(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string page_;
};

TEST_F(SaveUnderFreeName, ANameTakenMeanwhileMovesOnWithoutOverwrite)
{
    struct Case {
        const char* label;
        int overwrite;
        int takes;
        std::string expected;
        int saves;
    } cases[] = {
        {"free", 0, 0, "scan.png", 1},
        {"taken once", 0, 1, "scan001.png", 2},
        {"taken three times", 0, 3, "scan003.png", 4},
        {"overwrite replaces", 1, 1, "scan.png", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The out folder is rebuilt for each case so that names taken in an earlier case do not
        // shift the numbers.
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        converter::options.overwrite = c.overwrite;
        takes = c.takes;
        saves = 0;
        // With three takes the wrapper writes other under scan.png, scan001.png and scan002.png in
        // turn, each save failing on its name, so the fourth save lands on scan003.png.
        EXPECT_EQ(save(dir_ / "out/scan.png"), dir_ / ("out/" + c.expected));
        EXPECT_EQ(saves, c.saves);
        // A PNG file holds PNG in its second to fourth bytes, so this checks that the real save
        // wrote the file under the returned name.
        EXPECT_EQ(read("out/" + c.expected).substr(1, 3), "PNG");
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
            ++files;
            if (entry.path().filename() != c.expected) {
                EXPECT_EQ(read("out/" + entry.path().filename().string()), "other");
            }
        }
        // Without overwrite each take leaves its own other file beside the saved one.
        EXPECT_EQ(files, c.overwrite ? 1u : static_cast<std::size_t>(c.takes + 1));
    }
}

TEST_F(SaveUnderFreeName, OtherFailuresAndEndlessTakingEndTheSearch)
{
    // The missing folder makes the real save fail for a reason other than a taken name, so no
    // further name is tried.
    EXPECT_EQ(save(dir_ / "absent/scan.png"), ""); // not a taken name: no second try
    EXPECT_EQ(saves, 1);
    saves = 0;
    // Each save searches from 001 again: a lower limit keeps the endless case short.
    EXPECT_EQ(converter::save_attempt_limit, 1000);
    const int limit = converter::save_attempt_limit;
    // Every save now takes the name and fails, so the search only stops at the attempt limit and
    // saves ends equal to it.
    converter::save_attempt_limit = 25;
    takes = 1000000;
    only_take = true;
    EXPECT_EQ(save(dir_ / "scan.png"), "");
    converter::save_attempt_limit = limit;
    EXPECT_EQ(saves, 25);
}

} // namespace
