/*
 * Table-driven tests for the path helpers: each case is a struct row run in a loop under
 * SCOPED_TRACE, so a failure names its inputs. The cases pin down lexical resolution against a
 * base, the split into folder, name and extension, and the check for an absolute form.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <string>

#include "platform/files.h"

namespace {

TEST(MakeAbsolute, ResolvesTextAgainstBase)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // Resolution is lexical. "." and ".." fold away, and ".." at the root stays at "/". Runs of
    // slashes collapse, even a leading "//". A trailing slash is kept, and backslash is an
    // ordinary character.
    const Case cases[] = {
        {"/work", "a.xps", "/work/a.xps"},
        {"/work", "./a.xps", "/work/a.xps"},
        {"/work/x", "../a.xps", "/work/a.xps"},
        {"/work", "../../../a", "/a"},
        {"/work", "out", "/work/out"},
        {"/work", "out/", "/work/out/"},
        {"/work", "out//sub///", "/work/out/sub/"},
        {"/work", "/abs/./b/../c", "/abs/c"},
        {"/work", "/", "/"},
        {"/work", ".", "/work"},
        {"/work", "..", "/"},
        {"/", "a", "/a"},
        {"/work", "with space/a\\b.xps", "/work/with space/a\\b.xps"},
        {"/work", "//srv/share", "/srv/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        EXPECT_EQ(platform::make_absolute_from(c.base, c.path), c.expected);
    }
}

TEST(MakeAbsolute, UsesCurrentDirectoryAndRefusesEmpty)
{
    std::string cwd;
    ASSERT_TRUE(platform::current_directory(cwd));
    std::string absolute;
    ASSERT_TRUE(platform::make_absolute("a/b.xps", absolute));
    EXPECT_EQ(absolute, platform::make_absolute_from(cwd, "a/b.xps"));
    // Empty input gives 0 rather than the current directory.
    EXPECT_EQ(platform::make_absolute("", absolute), 0);
}

TEST(SplitPath, FolderNameExtension)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
    };
    // Only the last component gives an extension, taken from its last dot, so "/a.b/name" has
    // none. In "/in/.xps" the leading dot starts the extension, which leaves the name empty.
    // Backslash does not separate, so the drive stays empty.
    const Case cases[] = {
        {"/out/report_0001.tif", "/out/", "report_0001", ".tif"},
        {"scan.tif", "", "scan", ".tif"},
        {"/out/my.report_0001.tif", "/out/", "my.report_0001", ".tif"},
        {"/out/name", "/out/", "name", ""},
        {"/a.b/name", "/a.b/", "name", ""},
        {"/in/.xps", "/in/", "", ".xps"},
        {"/in/", "/in/", "", ""},
        {"C:\\in\\a.xps", "", "C:\\in\\a", ".xps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto parts = platform::split_path(c.path);
        EXPECT_EQ(parts.drive, "");
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

TEST(AbsoluteForm, BeginsWithSlash)
{
    EXPECT_TRUE(platform::has_absolute_form("/out/"));
    EXPECT_FALSE(platform::has_absolute_form("out/"));
    EXPECT_FALSE(platform::has_absolute_form("C:\\out\\"));
    EXPECT_FALSE(platform::has_absolute_form(""));
}

} // namespace
