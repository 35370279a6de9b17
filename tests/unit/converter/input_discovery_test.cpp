/*
 * Tests expand_input and the folder walks by building trees in a temporary folder and reading
 * found_documents and document_roots as parallel lists. found() pairs entry i of each list and
 * writes the temporary folder's prefix as "@", so expectations stay fixed. SetUp resets the run
 * state and records the current directory; TearDown checks that the directory is unchanged after
 * every test, including the one that changes directory itself. The expectations show how names are
 * matched, how the walk is ordered, and which root goes with each document; a file named directly
 * gets the root "no".
 */
#include "converter/input_discovery.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "converter/options.h"
#include "platform/files.h"
#include "tests/unit/converter/fresh_state.h"

namespace fs = std::filesystem;

namespace {

using Found = std::vector<std::pair<std::string, std::string>>; // document path, root

class InputDiscovery : public testing::Test {
protected:
    void
    SetUp() override
    {
        reset_run_state();
        ASSERT_TRUE(platform::current_directory(start_directory_));
    }

    void
    TearDown() override
    {
        std::string now;
        ASSERT_TRUE(platform::current_directory(now));
        EXPECT_EQ(now, start_directory_);
    }

    // The lists as pairs, with the temporary folder written as "@".
    Found
    found() const
    {
        // The lists are parallel, and entry i of one belongs with entry i of the other.
        EXPECT_EQ(converter::found_documents.size(), converter::document_roots.size());
        Found result;
        for (std::size_t i = 0; i < converter::found_documents.size(); ++i) {
            result.emplace_back(
                shorten(converter::found_documents[i]), shorten(converter::document_roots[i]));
        }
        return result;
    }

    std::string
    shorten(const std::string& path) const
    {
        // rfind at position 0 is a prefix test. With the folder "/tmp/x", the path
        // "/tmp/x/F/a.xps" becomes "@/F/a.xps", while "R/" or "no" stay as they are.
        return path.rfind(dir_.path(), 0) == 0 ? "@" + path.substr(dir_.path().size()) : path;
    }

    TempDir dir_;
    std::string start_directory_;
};

// The files are listed b before a, so any order seen in the results comes from the walk and not
// from the order they were created in.
const std::vector<std::string> example_tree = {
    "F/b.xps",
    "F/a.xps",
    "F/S1/c.xps",
    "F/S1/T/d.xps",
    "F/S2/e.xps",
};

// Within a folder, files come in name order before subfolders, and each subfolder is walked fully
// (S1 then S1/T) before the next one (S2). Every document keeps the input folder, with a trailing
// '/', as its root.
TEST_F(InputDiscovery, ExampleTreeDepthFirstFilesBeforeFolders)
{
    make_entries(dir_, example_tree);
    converter::options.recurse = 1;
    converter::expand_input(dir_ / "F");
    const Found expected = {
        {"@/F/a.xps", "@/F/"},
        {"@/F/b.xps", "@/F/"},
        {"@/F/S1/c.xps", "@/F/"},
        {"@/F/S1/T/d.xps", "@/F/"},
        {"@/F/S2/e.xps", "@/F/"},
    };
    EXPECT_EQ(found(), expected);
}

// Without recurse, the subfolders S1 and S2 are not entered.
TEST_F(InputDiscovery, WithoutRecurseOnlyTheFolderItself)
{
    make_entries(dir_, example_tree);
    converter::expand_input(dir_ / "F");
    const Found expected = {{"@/F/a.xps", "@/F/"}, {"@/F/b.xps", "@/F/"}};
    EXPECT_EQ(found(), expected);
}

// Doubled slashes, a trailing slash, "." and "sub/.." all name the same folder and give the same
// normalised root "@/docs/".
TEST_F(InputDiscovery, SpellingsOfOneFolderGiveOneRoot)
{
    make_entries(dir_, {"docs/a.xps", "docs/sub/b.xps"});
    const Found expected = {{"@/docs/a.xps", "@/docs/"}, {"@/docs/sub/b.xps", "@/docs/"}};
    for (const char* spelling : {"/docs", "/docs/", "//docs//", "/docs/sub/..", "/./docs"}) {
        SCOPED_TRACE(spelling);
        converter::found_documents.clear();
        converter::document_roots.clear();
        converter::options.recurse = 1;
        converter::expand_input(dir_.path() + spelling);
        EXPECT_EQ(found(), expected);
    }
}

// Matching uses the last extension only, case-insensitively, and ".xps" alone counts. The files
// ".hidden.xps", ".xps", "a.XPS" and the pipe sort before the subfolders ".h" and "y.xps".
// "notes.xps.bak", "report.xpsx", "noext", "xps" and "a.xp" are skipped.
TEST_F(InputDiscovery, OnlyTheLastExtensionOfAFileCounts)
{
    make_entries(
        dir_,
        {"L/a.XPS",
         "L/.xps",
         "L/.hidden.xps",
         "L/notes.xps.bak",
         "L/report.xpsx",
         "L/noext",
         "L/xps",
         "L/a.xp",
         "L/y.xps/inner.xps",
         "L/.h/z.xps",
         "L/d.x/plain"});
    // A named pipe called pipe.xps is expected in the results, so the match goes by name and not
    // by the kind of file.
    ASSERT_EQ(::mkfifo((dir_ / "L/pipe.xps").c_str(), 0600), 0);
    converter::options.recurse = 1;
    converter::expand_input(dir_ / "L");
    // A folder named like a document is no document, but the walk enters it.
    const Found expected = {
        {"@/L/.hidden.xps", "@/L/"},
        {"@/L/.xps", "@/L/"},
        {"@/L/a.XPS", "@/L/"},
        {"@/L/pipe.xps", "@/L/"},
        {"@/L/.h/z.xps", "@/L/"},
        {"@/L/y.xps/inner.xps", "@/L/"},
    };
    EXPECT_EQ(found(), expected);
}

// Both walks append '/' to the caller's folder string in place, and each document gets the root
// text passed in, as given.
TEST_F(InputDiscovery, WalksEndTheCallersFolderTextWithASeparator)
{
    make_entries(dir_, {"F/a.xps", "F/S/b.xps"});
    std::string folder = dir_ / "F";
    converter::collect_folder_documents(folder, "R/");
    EXPECT_EQ(folder, dir_ / "F/");
    std::string tree = dir_ / "F/S";
    converter::collect_tree_documents(tree, "R/");
    EXPECT_EQ(tree, dir_ / "F/S/");
    const Found expected = {{"@/F/a.xps", "R/"}, {"@/F/S/b.xps", "R/"}};
    EXPECT_EQ(found(), expected);
}

// A file named directly is matched by its last extension and gets the root "no". A name that is
// really a folder is walked as a folder. Missing paths, a file spelled with a trailing '/', and
// wildcard text find nothing.
TEST_F(InputDiscovery, DocumentsNamedDirectly)
{
    make_entries(
        dir_, {"a.XPS", "notes.xps.bak", "report.xpsx", "noext", "x.xps/in.xps", "d.x/plain"});
    const struct {
        std::string input;
        Found expected;
    } cases[] = {
        {"/a.XPS", {{"@/a.XPS", "no"}}},
        {"/d.x/../a.XPS", {{"@/a.XPS", "no"}}},
        {"/notes.xps.bak", {}},
        {"/report.xpsx", {}},
        {"/noext", {}},
        {"/x.xps", {{"@/x.xps/in.xps", "@/x.xps/"}}}, // a folder, listed as one
        {"/a.XPS/", {}},                              // a file is no folder
        {"/missing.xps", {}},
        {"/*.xps", {}}, // wildcards are not expanded
        {"/x.xps/*", {}},
        {"/d.x", {}},
        {"/empty-missing/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        converter::found_documents.clear();
        converter::document_roots.clear();
        converter::expand_input(dir_.path() + c.input);
        EXPECT_EQ(found(), c.expected);
    }
}

TEST_F(InputDiscovery, RelativeInputResolvesAgainstCurrentDirectory)
{
    make_entries(dir_, {"work/a.XPS", "work/in/b.xps"});
    // The chdir back comes before the assertion so that a failure here cannot leave the directory
    // changed, which TearDown also checks.
    ASSERT_EQ(::chdir((dir_ / "work").c_str()), 0);
    converter::expand_input("a.XPS");
    converter::expand_input("in");
    // "./in/../a.XPS" resolves to the same absolute path as "a.XPS", so the same file is listed
    // again.
    converter::expand_input("./in/../a.XPS");
    const int back = ::chdir(start_directory_.c_str());
    ASSERT_EQ(back, 0);
    const Found expected = {
        {"@/work/a.XPS", "no"},
        {"@/work/in/b.xps", "@/work/in/"},
        {"@/work/a.XPS", "no"},
    };
    EXPECT_EQ(found(), expected);
}

// Calls only append, so a document reached by several inputs appears once per input, each time
// with the root of that input.
TEST_F(InputDiscovery, OverlappingInputsGiveDuplicatesWithTheirOwnRoots)
{
    make_entries(dir_, {"F/a.xps", "F/S/b.xps"});
    converter::options.recurse = 1;
    converter::expand_input(dir_ / "F");
    converter::expand_input(dir_ / "F/S");
    converter::expand_input(dir_ / "F/a.xps");
    converter::expand_input(dir_ / "F");
    const Found expected = {
        {"@/F/a.xps", "@/F/"},
        {"@/F/S/b.xps", "@/F/"},
        {"@/F/S/b.xps", "@/F/S/"},
        {"@/F/a.xps", "no"},
        {"@/F/a.xps", "@/F/"},
        {"@/F/S/b.xps", "@/F/"},
    };
    EXPECT_EQ(found(), expected);
}

TEST_F(InputDiscovery, FoldersThatGiveNothingDoNotStopTheWalk)
{
    make_entries(dir_, {"F/A/", "F/B/readme.txt", "F/C/c.xps", "F/Locked/hidden.xps", "F/z.xps"});
    // chmod 0 makes the folder unreadable, so its document cannot be found; the walk must still go
    // on to z.xps and C.
    const bool can_lock = ::geteuid() != 0; // permissions do not bind root
    if (can_lock) {
        ASSERT_EQ(::chmod((dir_ / "F/Locked").c_str(), 0), 0);
    }
    converter::options.recurse = 1;
    converter::expand_input(dir_ / "F");
    if (can_lock) {
        ::chmod((dir_ / "F/Locked").c_str(), 0700);
    }
    // z.xps is a file in F, so it comes before the document in subfolder C. When running as root,
    // Locked is readable and its document follows C's.
    Found expected = {{"@/F/z.xps", "@/F/"}, {"@/F/C/c.xps", "@/F/"}};
    if (!can_lock) {
        expected.emplace_back("@/F/Locked/hidden.xps", "@/F/");
    }
    EXPECT_EQ(found(), expected);
}

// "up" points at F and "self" points at S, both already on the walk's path, so neither is entered.
// "side" points elsewhere and its document is listed under the link's path.
TEST_F(InputDiscovery, LinksBackToAnAncestorAreNotFollowed)
{
    make_entries(dir_, {"F/a.xps", "F/S/b.xps", "Other/o.xps"});
    fs::create_directory_symlink(dir_ / "F", dir_ / "F/S/up");
    fs::create_directory_symlink(dir_ / "F/S", dir_ / "F/S/self");
    // A link to a folder that is not on the walk's path is entered like any folder.
    fs::create_directory_symlink(dir_ / "Other", dir_ / "F/S/side");
    converter::options.recurse = 1;
    converter::expand_input(dir_ / "F");
    const Found expected = {
        {"@/F/a.xps", "@/F/"},
        {"@/F/S/b.xps", "@/F/"},
        {"@/F/S/side/o.xps", "@/F/"},
    };
    EXPECT_EQ(found(), expected);
}

} // namespace
