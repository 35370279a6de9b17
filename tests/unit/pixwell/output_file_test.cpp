/*
 * Tests OutputFile, which keeps written bytes away from the final name until commit, under each of
 * the three methods that the suite is parameterised by. write_whole runs the open, write and
 * commit sequence. The cases cover name lengths up to 255 bytes, that nothing shows under the
 * final name before commit, that nothing is left when the object is destroyed uncommitted, how
 * Existing::keep handles a name taken before or during the write, racing writers, refused paths,
 * and the file mode under several umasks.
 */
#include "pixwell/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "page_files.h"

namespace {

using pixwell::OutputFile;
using Existing = OutputFile::Existing;
using Method = OutputFile::Method;

std::string
contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens, writes `text` and commits; the answer of the first step that fails, or of the commit.
int
write_whole(Method method, const std::string& path, Existing existing, const std::string& text)
{
    // out is destroyed on every return, so an early return after a failed open or write leaves it
    // uncommitted, which must leave nothing on disk.
    OutputFile out(method);
    // The || short-circuits: write is not attempted once open has failed.
    if (!out.open(path, existing) || !out.write(text.data(), text.size()))
        return 0;
    return out.commit();
}

// Every case runs with the unnamed file (on this test folder's file system) and with the named
// temporary file that replaces it where the system cannot make one, committed either way.
class OutputFileTest : public testing::TestWithParam<Method> {
protected:
    std::vector<std::string>
    names() const
    {
        // The list is sorted, so it compares exactly against an expected vector.
        return page_files::folder_names(dir.path());
    }

    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(
    Methods,
    OutputFileTest,
    testing::Values(Method::best, Method::named, Method::named_by_link),
    [](const testing::TestParamInfo<Method>& param) {
        // These strings become the instance names in gtest's output: best, named and
        // named_by_link.
        return param.param == Method::best ? std::string("best")
            : param.param == Method::named ? std::string("named")
                                           : std::string("named_by_link");
    });

// The longest case is 251 n plus .tif, 255 bytes in all; it commits under every method only if the
// temporary name is no longer than the final one.
TEST_P(OutputFileTest, EveryNameLengthUpToTheLongestCommits)
{
    // The final names a folder can hold, from one byte to 255: no temporary name may be longer.
    for (const std::string& name :
         {std::string("a"),
          std::string("ab"),
          std::string("a.tif"),
          std::string(".tif"),
          std::string(247, 'n') + ".tif",
          std::string(251, 'n') + ".tif"}) {
        for (const Existing existing : {Existing::replace, Existing::keep}) {
            SCOPED_TRACE(
                testing::Message()
                << name.size() << " bytes, keep " << (existing == Existing::keep));
            ASSERT_EQ(write_whole(GetParam(), dir / name, existing, "abc"), 1);
            // Exactly one entry after commit: the temporary name, if any, is gone.
            EXPECT_EQ(names(), std::vector<std::string>{name});
            EXPECT_EQ(contents(dir / name), "abc");
            // The file is removed so that the next name and mode start from an empty folder.
            std::filesystem::remove(dir / name);
        }
    }
}

// While open, best shows no entry in the folder, and the named methods show exactly one entry that
// is not the final name; leaving the block destroys out uncommitted, and the folder must end up
// empty.
TEST_P(OutputFileTest, NothingUnderTheFinalNameUntilCommitAndNothingLeftWhenAbandoned)
{
    const std::string name = "page_0001.png";
    {
        OutputFile out(GetParam());
        ASSERT_EQ(out.open(dir / name), 1);
        ASSERT_EQ(out.write("abc", 3), 1);
        const std::vector<std::string> open_names = names();
        if (GetParam() == Method::best) {
            EXPECT_TRUE(open_names.empty()); // the unnamed file
        } else {
            ASSERT_EQ(open_names.size(), 1u);
            EXPECT_NE(open_names[0], name);
            // The hidden name must be no longer than the final one, starting with a dot, so a
            // final name of 255 bytes still leaves room for it.
            EXPECT_LE(open_names[0].size(), name.size());
            EXPECT_EQ(open_names[0][0], '.');
        }
    }
    EXPECT_TRUE(names().empty());
}

TEST_P(OutputFileTest, KeepNeverReplacesAndLeavesNothingBehind)
{
    const std::string path = dir / "scan.tif";
    struct Case {
        const char* label;
        // The second form checks that keep is enforced at commit and not only at open.
        bool exists_before_open; // else the name appears between open and commit
        Existing existing;
        int answer;
        const char* left;
    } cases[] = {
        {"keep, there before", true, Existing::keep, 0, "old"},
        {"keep, taken meanwhile", false, Existing::keep, 0, "old"},
        {"replace, there before", true, Existing::replace, 1, "new"},
        {"replace, taken meanwhile", false, Existing::replace, 1, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(path);
        if (c.exists_before_open)
            std::ofstream(path) << "old";
        OutputFile out(GetParam());
        ASSERT_EQ(out.open(path, c.existing), 1);
        ASSERT_EQ(out.write("new", 3), 1);
        // Writing "old" between open and commit stands in for another writer taking the name
        // meanwhile.
        if (!c.exists_before_open)
            std::ofstream(path) << "old";
        // For keep the answer is 0 and "old" survives; for replace the answer is 1 and "new" wins;
        // either way only scan.tif remains.
        EXPECT_EQ(out.commit(), c.answer);
        EXPECT_EQ(names(), std::vector<std::string>{"scan.tif"});
        EXPECT_EQ(contents(path), c.left);
    }
}

TEST_P(OutputFileTest, OfWritersRacingForOneNameExactlyOneKeepsIt)
{
    const std::string path = dir / "race.png";
    constexpr std::size_t writers = 8;
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove(path);
        std::atomic<int> won{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < writers; ++i) {
            threads.emplace_back([&, i] {
                // Each writer's text is one repeated letter and a distinct length of 1000 plus i,
                // so the kept file shows which writer won and whether it is whole.
                const std::string text(1000 + i, static_cast<char>('a' + i));
                won += write_whole(GetParam(), path, Existing::keep, text);
            });
        }
        for (auto& thread : threads)
            thread.join();
        // won sums the answers, so exactly one thread's commit answered 1 under keep.
        ASSERT_EQ(won.load(), 1);
        ASSERT_EQ(names(), std::vector<std::string>{"race.png"});
        const std::string kept = contents(path);
        ASSERT_GE(kept.size(), 1000u);
        // Every byte equal to the first means no two writers' bytes are mixed in the kept file.
        EXPECT_EQ(kept, std::string(kept.size(), kept[0])); // one writer's whole file
    }
}

TEST_P(OutputFileTest, FailuresLeaveNothing)
{
    OutputFile out(GetParam());
    EXPECT_EQ(out.commit(), 0); // never opened
    EXPECT_EQ(out.open(dir / "absent/x.png"), 0);
    // A name ending in a slash names no file, so open refuses it.
    EXPECT_EQ(out.open(dir / "folder/"), 0);
    EXPECT_EQ(out.open(""), 0);
    std::filesystem::create_directory(dir / "sub.png");
    for (const Existing existing : {Existing::replace, Existing::keep}) {
        // Opening over a folder succeeds; only the commit refuses to replace it.
        ASSERT_EQ(out.open(dir / "sub.png", existing), 1);
        EXPECT_EQ(out.commit(), 0); // a folder is never replaced
        // A name longer than any folder holds fails at the latest when it is given.
        EXPECT_EQ(out.open(dir / std::string(256, 'n'), existing) && out.commit(), 0);
    }
    // Only the folder made above remains, so no failed attempt left a file behind.
    EXPECT_EQ(names(), std::vector<std::string>{"sub.png"});
}

TEST_P(OutputFileTest, ModeIs0644LessTheUmask)
{
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        const std::string path = dir / ("m" + std::to_string(mask) + ".bmp");
        // Each mask applies only around write_whole and is restored before the assertion, so a
        // failure cannot leave the process umask changed.
        const mode_t saved = ::umask(mask);
        const int written = write_whole(GetParam(), path, Existing::keep, "x");
        ::umask(saved);
        ASSERT_EQ(written, 1);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // 0644 & ~mask gives 0644 for masks 022 and 0, and 0640 for 027.
        EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask) << "umask " << mask;
    }
}

} // namespace
