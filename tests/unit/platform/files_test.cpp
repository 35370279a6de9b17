/*
 * Tests the platform file helpers against real entries made in a fresh TempDir: files, folders, a
 * FIFO and symlinks. Each test builds its entries, then checks the helpers' boolean results and,
 * where it matters, the bytes or names left on disk. The last test checks how temp_folder reads
 * TMPDIR, and puts the variable back afterwards.
 */
#include "platform/files.h"

#include <fstream>
#include <gtest/gtest.h>

#include "platform/folder_listing.h"
#include "platform/temp_folder.h"
#include "temp_dir.h"

namespace {

// Writes in binary through a temporary stream, so the file is flushed and closed by the end of the
// statement; an existing file is truncated.
void
touch(const std::string& path, const std::string& bytes = "x")
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileTests, FileFolderPipeAndMissing)
{
    TempDir dir;
    touch(dir / "doc.xps");
    ASSERT_TRUE(platform::make_folder(dir / "x.xps"));
    // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test at the
    // check below.
    ASSERT_EQ(::mkfifo((dir / "pipe.xps").c_str(), 0600), 0);

    EXPECT_TRUE(platform::file_opens_for_reading(dir / "doc.xps"));
    EXPECT_FALSE(platform::file_opens_for_reading(dir / "x.xps"));   // a folder is never a file
    EXPECT_TRUE(platform::file_opens_for_reading(dir / "pipe.xps")); // and a pipe never blocks
    EXPECT_FALSE(platform::file_opens_for_reading(dir / "missing.xps"));

    EXPECT_TRUE(platform::folder_is_enterable(dir / "x.xps"));
    EXPECT_FALSE(platform::folder_is_enterable(dir / "doc.xps"));
    EXPECT_FALSE(platform::folder_is_enterable(dir / "missing"));
}

TEST(FileTests, CreateRemoveRenameDelete)
{
    TempDir dir;
    EXPECT_TRUE(platform::make_folder(dir / "a"));
    // Creating fails on an existing folder and, on the next line, under a missing parent, so no
    // parents are made.
    EXPECT_FALSE(platform::make_folder(dir / "a"));
    EXPECT_FALSE(platform::make_folder(dir / "missing/b"));
    touch(dir / "a/f");
    EXPECT_FALSE(platform::remove_folder(dir / "a")); // not empty
    // Moving the only entry out leaves a empty, which lets the next removal succeed.
    EXPECT_TRUE(platform::rename_file(dir / "a/f", dir / "g"));
    EXPECT_TRUE(platform::remove_folder(dir / "a"));
    EXPECT_TRUE(platform::delete_file(dir / "g"));
    EXPECT_FALSE(platform::delete_file(dir / "g"));
}

TEST(FileTests, AppendKeepsEarlierBytes)
{
    TempDir dir;
    const std::string log = dir / "run.log";
    ASSERT_TRUE(platform::append_to_file(log, "one\r\n"));
    ASSERT_TRUE(platform::append_to_file(log, "two\r\n"));
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "one\r\ntwo\r\n");
    EXPECT_FALSE(platform::append_to_file(dir.path(), "x")); // a folder
    EXPECT_FALSE(platform::append_to_file(dir / "missing/run.log", "x"));
}

TEST(FileTests, FolderIdentityTellsFoldersApart)
{
    TempDir dir;
    ASSERT_TRUE(platform::make_folder(dir / "a"));
    ASSERT_TRUE(platform::make_folder(dir / "b"));
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    platform::FolderIdentity a, b, link;
    ASSERT_TRUE(platform::folder_identity(dir / "a", a));
    ASSERT_TRUE(platform::folder_identity(dir / "b", b));
    ASSERT_TRUE(platform::folder_identity(dir / "link", link));
    // The identity is taken through the link, so the link and its target compare equal.
    EXPECT_EQ(a, link);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(platform::folder_identity(dir / "missing", a));
}

TEST(FolderListing, NameOrderIgnoringCaseThenBytes)
{
    TempDir dir;
    for (const char* name : {"b.xps", "A.xps", "a.xps", "10.xps", "9.xps", "_x", ".hidden"}) {
        touch(dir / name);
    }
    ASSERT_TRUE(platform::make_folder(dir / "Sub"));
    ASSERT_EQ(::symlink("Sub", (dir / "sublink").c_str()), 0);

    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::list_folder(dir.path(), entries));
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.name + (entry.is_folder ? "/" : ""));
    }
    // Names compare with letters folded to upper case, then by bytes. '_' (0x5F) sorts after 'S'
    // (0x53), so "_x" comes last; "10" precedes "9" byte by byte; "A.xps" wins the byte tie-break
    // over "a.xps"; "Sub" precedes "sublink" as its prefix. The link to a folder is listed as a
    // folder, and "." and ".." are left out.
    const std::vector<std::string> expected = {
        ".hidden", "10.xps", "9.xps", "A.xps", "a.xps", "b.xps", "Sub/", "sublink/", "_x"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(platform::list_folder(dir / "missing", entries));
}

TEST(TempFolder, FromTmpdirWhenAbsolute)
{
    const char* saved = std::getenv("TMPDIR");
    // Copied now, since a later setenv may overwrite what getenv returned; if TMPDIR was unset, it
    // is left unset at the end.
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(platform::temp_folder(), "/var/tmp/");
    ::setenv("TMPDIR", "relative", 1);
    EXPECT_EQ(platform::temp_folder(), "/tmp/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(platform::temp_folder(), "/tmp/");
    if (saved != nullptr) {
        ::setenv("TMPDIR", restore.c_str(), 1);
    }
}

} // namespace
