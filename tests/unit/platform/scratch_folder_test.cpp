/*
 * Tests ScratchFolder, a per-run folder held open by a descriptor, and the clean-up of folders
 * left by dead runs. A folder is made by create from a parent and a prefix, used through
 * list_files and remove_file, and let go by remove, by the destructor or by being replaced through
 * create or a move. The tests check that entries are reached through the descriptor, so a folder
 * renamed or swapped under its name is never emptied in its place. They also check that clean-up
 * takes only unlocked 0700 folders of this user that match the prefix. Forked children play both a
 * run that dies and workers that must leave the folder alone.
 */
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/scratch_folder.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

void
write_file(const std::string& path)
{
    std::ofstream(path) << "page";
}

// symlink_status makes a link count as present without being followed, even a dangling one. The
// error_code stops a failed lookup from throwing, and that case reads as absent.
bool
exists(const std::string& path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// A folder of mode exactly `mode`, whatever the umask.
void
make_folder(const std::string& path, mode_t mode)
{
    // mkdir's mode is cut by the umask, so chmod sets the exact bits afterwards. Being void lets
    // the helper use ASSERT, which returns only from the helper, not from the calling test.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::string
without_slash(const std::string& path)
{
    return path.substr(0, path.size() - 1);
}

TEST(ScratchFolder, ListsAndDeletesThroughItsDescriptorThenRemovesItself)
{
    TempDir dir;
    platform::ScratchFolder folder;
    ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", folder));
    const std::string path = folder.path();
    EXPECT_EQ(path.rfind(dir / "zarn.", 0), 0u);
    // The 7 extra characters are six name characters plus the trailing slash checked next.
    EXPECT_EQ(path.size(), (dir / "zarn.").size() + 7);
    EXPECT_EQ(path.back(), '/');
    EXPECT_GE(folder.fd(), 0);
    EXPECT_TRUE(folder.is_open());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Close-on-exec keeps the descriptor out of programs this process executes.
    EXPECT_EQ(::fcntl(folder.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    write_file(path + "b_0002.bmp");
    write_file(path + "a_0001.bmp");
    write_file(path + ".b_0003.bmp.part");
    ASSERT_EQ(::mkdir((path + "sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((path + "a_0001.bmp").c_str(), (path + "link.bmp").c_str()), 0);
    std::vector<std::string> names;
    ASSERT_TRUE(folder.list_files(names));
    // Only regular files are listed, sorted by name with dot files included; the subfolder and the
    // symlink are left out.
    EXPECT_EQ(names, (std::vector<std::string>{".b_0003.bmp.part", "a_0001.bmp", "b_0002.bmp"}));
    // Listing twice reads from the start again.
    ASSERT_TRUE(folder.list_files(names));
    EXPECT_EQ(names.size(), 3u);

    EXPECT_TRUE(folder.remove_file("a_0001.bmp"));
    EXPECT_FALSE(exists(path + "a_0001.bmp"));
    // Refused: a name already gone, a folder, the empty name, "." and "..", and any name with a
    // slash, even one that leads back into this folder.
    for (const char* bad : {"a_0001.bmp", "sub", "", ".", "..", "sub/../b_0002.bmp"}) {
        EXPECT_FALSE(folder.remove_file(bad)) << bad;
    }
    EXPECT_TRUE(exists(path + "b_0002.bmp"));

    // The link itself is removed, not its target. sub is removed by hand because, as the next test
    // shows, letting go leaves subfolders and the folder that holds them.
    ASSERT_TRUE(folder.remove_file("link.bmp"));
    ASSERT_EQ(::rmdir((path + "sub").c_str()), 0);
    EXPECT_TRUE(folder.remove());
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(folder.is_open());
    EXPECT_EQ(folder.fd(), -1);
    // After remove the object is empty: closed, fd -1 and no path. Later calls fail, and
    // list_files also clears its output.
    EXPECT_EQ(folder.path(), "");
    EXPECT_FALSE(folder.remove());
    EXPECT_FALSE(folder.list_files(names));
    EXPECT_TRUE(names.empty());
}

TEST(ScratchFolder, DestructorAndMovesEmptyAndRemoveButLeaveSubFolders)
{
    TempDir dir;
    std::string plain, nested, replaced;
    {
        platform::ScratchFolder first;
        ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", first));
        plain = first.path();
        write_file(plain + "p_0001.bmp");
        platform::ScratchFolder moved(std::move(first));
        EXPECT_FALSE(first.is_open());
        EXPECT_EQ(moved.path(), plain);
        // The move hands over ownership without touching the folder or its files.
        EXPECT_TRUE(exists(plain + "p_0001.bmp"));

        platform::ScratchFolder second;
        ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", second));
        nested = second.path();
        write_file(nested + "p_0001.bmp");
        ASSERT_EQ(::mkdir((nested + "sub").c_str(), 0700), 0);
        // When second is destroyed its page goes, but this subfolder and the folder holding it
        // stay.
        write_file(nested + "sub/keep.bmp");

        // Creating into an owner, or moving into it, lets go of what it held first.
        platform::ScratchFolder third;
        ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", third));
        replaced = third.path();
        ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", third));
        EXPECT_FALSE(exists(replaced));
        replaced = third.path();
        third = std::move(moved);
        EXPECT_FALSE(exists(replaced));
        // third now owns plain while moved and first own nothing, so at the closing brace only
        // third removes plain.
        EXPECT_TRUE(exists(plain));
    }
    EXPECT_FALSE(exists(plain));
    EXPECT_FALSE(exists(nested + "p_0001.bmp"));
    EXPECT_TRUE(exists(nested + "sub/keep.bmp"));
}

TEST(ScratchFolder, IsPrivateWhateverTheUmask)
{
    TempDir dir;
    const mode_t saved = ::umask(0277);
    platform::ScratchFolder folder;
    const int made = platform::ScratchFolder::create(dir.path(), "zarn.", folder);
    ::umask(saved);
    ASSERT_TRUE(made);
    struct stat info {};
    ASSERT_EQ(::stat(folder.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(folder.remove());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ScratchFolder, RefusesBadPlaces)
{
    TempDir dir;
    platform::ScratchFolder folder;
    EXPECT_FALSE(platform::ScratchFolder::create(dir / "missing", "zarn.", folder));
    // A prefix containing a slash is refused instead of creating inside a subfolder.
    EXPECT_FALSE(platform::ScratchFolder::create(dir.path(), "sub/zarn.", folder));
    make_folder(dir / "open", 0777);
    EXPECT_FALSE(platform::ScratchFolder::create(dir / "open", "zarn.", folder));
    // Refused before anything is made: the open parent stays empty and folder stays closed.
    EXPECT_TRUE(fs::is_empty(dir / "open"));
    EXPECT_FALSE(folder.is_open());
}

// Another user renames the scratch folder aside and puts a link to a folder of theirs, or a
// folder of their own, in its place.
TEST(ScratchFolder, SwappedFolderIsNeverListedNorEmptied)
{
    for (const bool by_link : {true, false}) {
        SCOPED_TRACE(by_link ? "link" : "folder");
        TempDir dir;
        platform::ScratchFolder folder;
        ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", folder));
        const std::string name = without_slash(folder.path());
        write_file(folder.path() + "page_0001.bmp");

        // The held descriptor follows the renamed folder to "aside".
        ASSERT_EQ(::rename(name.c_str(), (dir / "aside").c_str()), 0);
        // A linked folder holds a file to be taken for a page; a planted folder is left empty,
        // which removing by name alone would take away.
        const std::string victim = by_link ? dir / "victim" : name;
        make_folder(victim, 0700);
        if (by_link) {
            write_file(victim + "/keep.bmp");
            ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
        }

        std::vector<std::string> names;
        // Listing reads the renamed original through its descriptor, not whatever now sits under
        // the name.
        ASSERT_TRUE(folder.list_files(names));
        EXPECT_EQ(names, std::vector<std::string>{"page_0001.bmp"});
        EXPECT_FALSE(folder.remove_file("keep.bmp"));
        // remove fails because the name now leads elsewhere, and it leaves both the link or
        // planted folder and "aside" in place.
        EXPECT_FALSE(folder.remove());
        // In the planted case victim is the name itself and no keep.bmp was written, so both sides
        // are false.
        EXPECT_EQ(exists(victim + "/keep.bmp"), by_link);
        EXPECT_TRUE(exists(name));
        EXPECT_TRUE(exists(victim));
        // Our own folder, wherever it went, was emptied through the descriptor.
        EXPECT_TRUE(exists(dir / "aside"));
        EXPECT_FALSE(exists(dir / "aside/page_0001.bmp"));
    }
}

TEST(TempFolderCheck, RefusesWhatOthersCanWriteWithoutStickyBit)
{
    TempDir dir;
    const struct {
        mode_t mode;
        bool accepted;
    } cases[] = {
        {0777, false},
        {0770, false},
        {0702, false},
        {01777, true},
        {01770, true},
        {0700, true},
        {0755, true},
    };
    for (const auto& c : cases) {
        // to_string prints the mode in decimal, so 0777 gives "mode511"; it only gives each case
        // its own folder.
        const std::string folder = dir / ("mode" + std::to_string(c.mode));
        make_folder(folder, c.mode);
        std::string problem;
        EXPECT_EQ(platform::check_temp_folder(folder, problem) != 0, c.accepted)
            << std::oct << c.mode;
        if (!c.accepted) {
            EXPECT_NE(problem.find(folder), std::string::npos) << problem;
            EXPECT_NE(problem.find("sticky"), std::string::npos) << problem;
        }
        platform::ScratchFolder scratch;
        // create applies the same check to its parent.
        EXPECT_EQ(platform::ScratchFolder::create(folder, "zarn.", scratch) != 0, c.accepted);
    }

    std::string problem;
    write_file(dir / "file");
    for (const std::string& bad : {dir / "file", dir / "missing"}) {
        problem.clear();
        EXPECT_FALSE(platform::check_temp_folder(bad, problem)) << bad;
        EXPECT_NE(problem.find(bad), std::string::npos) << problem;
    }
}

TEST(StaleScratchFolders, RemovesOnlyUnlockedPrivateFoldersOfThisUser)
{
    TempDir dir;
    // Left by a dead run: pages and a partial page.
    make_folder(dir / "zarn.Stale1", 0700);
    write_file(dir / "zarn.Stale1/p_0001.bmp");
    write_file(dir / "zarn.Stale1/.p_0002.bmp.part");

    // Alive: a folder of this process, and one locked through another open file description.
    platform::ScratchFolder live;
    ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", live));
    write_file(live.path() + "p_0001.bmp");
    make_folder(dir / "zarn.Held01", 0700);
    const int held = ::open((dir / "zarn.Held01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Not scratch folders of ours.
    std::vector<std::string> kept = {"zarn.Short", "zarn.Longer7", "zarn.Ab-cde", "other.Abcdef"};
    for (const auto& name : kept) {
        make_folder(dir / name, 0700);
    }
    make_folder(dir / "zarn.Mode55", 0755);
    make_folder(dir / "zarn.Mode70", 0770);
    write_file(dir / "zarn.File01");
    make_folder(dir / "target", 0700);
    write_file(dir / "target/keep.bmp");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "zarn.Link01").c_str()), 0);
    if (::geteuid() == 0) {
        make_folder(dir / "zarn.Other1", 0700);
        write_file(dir / "zarn.Other1/keep.bmp");
        // Only root can hand a folder to another user, so this case runs only as root.
        ASSERT_EQ(::chown((dir / "zarn.Other1").c_str(), 65534, 65534), 0);
        kept.push_back("zarn.Other1/keep.bmp");
    }
    // Ours and dead, but holding what is not a page file: the pages go, the rest stays.
    make_folder(dir / "zarn.WithSb", 0700);
    write_file(dir / "zarn.WithSb/p_0001.bmp");
    make_folder(dir / "zarn.WithSb/sub", 0700);
    make_folder(dir / "zarn.WithLn", 0700);
    ASSERT_EQ(
        ::symlink((dir / "target/keep.bmp").c_str(), (dir / "zarn.WithLn/link.bmp").c_str()), 0);

    // Only Stale1 is removed and counted. WithSb loses its page but stays because of its
    // subfolder, and WithLn stays with its link. The live folder and Held01 are skipped while
    // locked.
    EXPECT_EQ(platform::remove_stale_scratch_folders(dir.path(), "zarn."), 1);
    EXPECT_FALSE(exists(dir / "zarn.Stale1"));
    EXPECT_TRUE(exists(live.path() + "p_0001.bmp"));
    EXPECT_TRUE(exists(dir / "zarn.Held01"));
    kept.insert(
        kept.end(),
        {"zarn.Mode55",
         "zarn.Mode70",
         "zarn.File01",
         "zarn.Link01",
         "target/keep.bmp",
         "zarn.WithSb/sub",
         "zarn.WithLn/link.bmp"});
    for (const auto& name : kept) {
        EXPECT_TRUE(exists(dir / name)) << name;
    }
    EXPECT_FALSE(exists(dir / "zarn.WithSb/p_0001.bmp"));

    // Once its lock is let go, the held folder is stale too.
    ::close(held);
    // A trailing slash on the parent is accepted. Only Held01 is newly stale, since WithSb still
    // holds its subfolder.
    EXPECT_EQ(platform::remove_stale_scratch_folders(dir.path() + "/", "zarn."), 1);
    EXPECT_FALSE(exists(dir / "zarn.Held01"));
    EXPECT_TRUE(live.remove());

    make_folder(dir / "open", 0777);
    make_folder(dir / "open/zarn.Stale2", 0700);
    // A parent others can write without the sticky bit is refused outright: nothing is removed and
    // the count is 0.
    EXPECT_EQ(platform::remove_stale_scratch_folders(dir / "open", "zarn."), 0);
    EXPECT_TRUE(exists(dir / "open/zarn.Stale2"));
}

// A run killed with SIGKILL leaves its folder; the next run's clean-up takes it only then.
TEST(StaleScratchFolders, FolderOfKilledRunIsRemovedOnlyAfterItDied)
{
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child makes the folder, reports its path on the pipe and waits forever. _exit skips
    // destructors and test teardown, so the child's copy removes nothing.
    if (child == 0) {
        ::close(ready[0]);
        platform::ScratchFolder folder;
        if (!platform::ScratchFolder::create(dir.path(), "zarn.", folder)) {
            ::_exit(1);
        }
        write_file(folder.path() + "p_0001.bmp");
        const std::string line = folder.path() + "\n";
        if (::write(ready[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ::_exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    std::string path;
    char c = 0;
    // Reads one byte at a time up to the newline. If the child failed, its write end closes, read
    // returns 0 and path stays empty.
    while (::read(ready[0], &c, 1) == 1 && c != '\n') {
        path += c;
    }
    ::close(ready[0]);
    ASSERT_FALSE(path.empty());

    EXPECT_EQ(platform::remove_stale_scratch_folders(dir.path(), "zarn."), 0);
    EXPECT_TRUE(exists(path + "p_0001.bmp"));
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping makes sure the child, and its descriptor, are gone before the next clean-up runs.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(platform::remove_stale_scratch_folders(dir.path(), "zarn."), 1);
    EXPECT_FALSE(exists(path));
}

// Render workers are forked with the owner in their memory: a child letting go of its copy
// neither removes the folder nor releases the owner's lock.
TEST(ScratchFolder, ForkedChildNeverRemovesTheOwnersFolder)
{
    TempDir dir;
    platform::ScratchFolder folder;
    ASSERT_TRUE(platform::ScratchFolder::create(dir.path(), "zarn.", folder));
    write_file(folder.path() + "p_0001.bmp");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(folder.remove() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(exists(folder.path() + "p_0001.bmp"));
    // The owner's lock still holds after the child exited, so clean-up leaves the folder.
    EXPECT_EQ(platform::remove_stale_scratch_folders(dir.path(), "zarn."), 0);
    EXPECT_TRUE(exists(folder.path()));
    const std::string path = folder.path();
    EXPECT_TRUE(folder.remove());
    EXPECT_FALSE(exists(path));
}

} // namespace
