#include "converter/output_naming.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "converter/options.h"
#include "platform/files.h"
#include "tests/unit/converter/fresh_state.h"

namespace fs = std::filesystem;

namespace {

class OutputNaming : public testing::Test {
protected:
    void
    SetUp() override
    {
        reset_run_state();
    }

    TempDir dir_;
};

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
    std::vector<std::string> thousand = numbered_range("k/scan", 1, 999, ".tif");
    thousand.push_back("k/scan.tif");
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
    ASSERT_EQ(::chmod((dir_ / "scan001.tif").c_str(), 0), 0);
    std::string final_name;
    converter::choose_output_name(dir_ / "scan.tif", final_name);
    EXPECT_EQ(final_name, dir_ / "scan001.tif");

    ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0), 0);
    converter::choose_output_name(dir_ / "locked/scan.tif", final_name);
    ::chmod((dir_ / "locked").c_str(), 0700);
    EXPECT_EQ(final_name, dir_ / "locked/scan.tif");
}

TEST_F(OutputNaming, RelativeNamesStayRelative)
{
    make_entries(dir_, {"scan.tif", "scan001.tif", "out/page.png"});
    std::string start;
    ASSERT_TRUE(platform::current_directory(start));
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    std::string first;
    std::string second;
    std::string third;
    converter::choose_output_name("scan.tif", first);
    converter::choose_output_name("out/page.png", second);
    converter::choose_output_name("other.tif", third);
    ASSERT_EQ(::chdir(start.c_str()), 0);
    EXPECT_EQ(first, "scan002.tif");
    EXPECT_EQ(second, "out/page001.png");
    EXPECT_EQ(third, "other.tif");
}

} // namespace
