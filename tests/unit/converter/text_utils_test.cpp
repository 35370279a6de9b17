#include "converter/text_utils.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "tests/unit/platform/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(TrimSpaces, RemovesOnlySpacesAtTheEnds)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"   a  b   ", "a  b"},
        {"     ", ""},
        {"", ""},
        {"a b", "a b"},
        {"x\t   ", "x\t"},  // a trailing tab stays, the spaces after it go
        {"\t x", "\t x"},   // a leading tab keeps the space behind it
        {" \tx", "\tx"},    // the space before a tab goes
        {" \r\n ", "\r\n"}, // other control characters are not spaces
        {" -i  a.xps ", "-i  a.xps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.in + "\"");
        std::string text = c.in;
        converter::trim_spaces(text);
        EXPECT_EQ(text, c.out);
    }
}

TEST(EqualsAsciiIgnoringCase, FoldsLettersOnly)
{
    EXPECT_TRUE(converter::equals_ascii_ignoring_case("PackBits", "PACKBITS"));
    EXPECT_TRUE(converter::equals_ascii_ignoring_case("", ""));
    EXPECT_FALSE(converter::equals_ascii_ignoring_case("jpg", "jpeg"));
    EXPECT_FALSE(converter::equals_ascii_ignoring_case(" png", "png"));
    EXPECT_FALSE(converter::equals_ascii_ignoring_case("@", "`")); // 0x40 and 0x60 differ
}

// Every folder below `root`, as paths relative to it.
std::set<std::string>
folders_below(const std::string& root)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
        found.insert(fs::relative(entry.path(), root).string());
    }
    return found;
}

TEST(MakePathFolders, CreatesEveryLevelBeforeTheLastSeparator)
{
    const struct {
        std::string path; // below the temp folder
        std::set<std::string> made;
    } cases[] = {
        {"out/a/", {"out", "out/a"}},
        {"out/a", {"out"}}, // no closing separator: the last level is not made
        {"logs/night/run.log", {"logs", "logs/night"}},
        {"b//c/", {"b", "b/c"}}, // a doubled separator tries the same folder twice
        {"d\\e\\", {}},          // a backslash is part of a name, not a separator
        {"f\\g/h", {"f\\g"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        converter::make_path_folders(dir / c.path);
        EXPECT_EQ(folders_below(dir.path()), c.made);
    }
}

TEST(MakePathFolders, ExistingFoldersAndEmptyPathChangeNothing)
{
    TempDir dir;
    converter::make_path_folders(dir / "x/y/");
    converter::make_path_folders(dir / "x/y/");
    converter::make_path_folders("");
    EXPECT_EQ(folders_below(dir.path()), (std::set<std::string>{"x", "x/y"}));
}

TEST(MakePathFolders, RelativePrefixesAreTakenAgainstTheCurrentFolder)
{
    TempDir dir;
    const fs::path start = fs::current_path();
    fs::current_path(dir.path());
    converter::make_path_folders("rel/x/");
    converter::make_path_folders("run.log");
    fs::current_path(start);
    EXPECT_EQ(folders_below(dir.path()), (std::set<std::string>{"rel", "rel/x"}));
}

} // namespace
