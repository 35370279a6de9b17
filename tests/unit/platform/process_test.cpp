/*
 * Tests the process-level helpers: joining arguments into one command line, locating the running
 * program, reading the local clock, opening a library by full path and resolving its ordinals, and
 * handing a path to the desktop opener.
 */
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/dynamic_library.h"
#include "platform/program_path.h"
#include "platform/shell_open.h"
#include "temp_dir.h"

namespace {

TEST(CommandLine, JoinsWithQuotesWhereNeeded)
{
    const char* argv[] = {"pagorax", "-i", "/in/with space/a.xps", "", "-v", "a\"b"};
    // argv[0] is skipped. Only the argument with a space and the empty one get quotes, and the
    // quote inside a"b passes through unchanged.
    EXPECT_EQ(platform::join_command_line(6, argv), "-i \"/in/with space/a.xps\" \"\" -v a\"b");
    EXPECT_EQ(platform::join_command_line(1, argv), "");
}

TEST(ProgramPath, NamesThisTestProgram)
{
    const std::string path = platform::program_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path.find("unit_platform"), std::string::npos);
    EXPECT_EQ(platform::program_folder(), path.substr(0, path.rfind('/') + 1));
    EXPECT_EQ(platform::program_folder_of("/pagorax"), "/");
    EXPECT_EQ(platform::program_folder_of("/opt/apps/convert/run"), "/opt/apps/convert/");
    // A name with no slash has no folder. This matches the substr above, where rfind gives npos
    // and npos + 1 wraps to 0.
    EXPECT_EQ(platform::program_folder_of("run"), "");
}

TEST(Clock, LocalTimeIsPlausible)
{
    const auto now = platform::local_time();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
}

TEST(DynamicLibrary, FullPathsOnlyAndFixedOrdinalNames)
{
    // A bare file name is refused, even where a library search could find it.
    EXPECT_EQ(platform::open_library("pixwell.so"), nullptr);
    void* library = platform::open_library(std::string(PAGORAX_STAGE_DIR) + "/pixwell.so");
    if (library == nullptr) {
        GTEST_SKIP() << "pixwell.so is not staged";
    }
    for (int ordinal = 1; ordinal <= 5; ++ordinal) {
        EXPECT_NE(platform::lookup_library_ordinal(library, ordinal), nullptr) << ordinal;
    }
    EXPECT_EQ(platform::lookup_library_ordinal(library, 0), nullptr);
    EXPECT_EQ(platform::lookup_library_ordinal(library, 6), nullptr);
    platform::close_library(library);
}

TEST(ShellOpen, RunsOpenerWithPathAsOneArgument)
{
    TempDir dir;
    const std::string record = dir / "opened";
    const std::string opener = dir / "xdg-open";
    // An xdg-open script placed first on PATH appends "count|first argument" to the record file,
    // so the test sees how the path was passed.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record << "'\n";
    ::chmod(opener.c_str(), 0755);
    const std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + saved_path).c_str(), 1);

    const std::string tricky = "/tmp/a b;$(touch " + dir.path() + "/pwned)";
    EXPECT_TRUE(platform::open_in_shell(tricky));
    std::string text;
    // The opener may run after open_in_shell returns, so this polls up to 500 times at 20 ms,
    // about 10 seconds.
    for (int i = 0; i < 500 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(record);
        std::getline(in, text);
    }
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(text, "1|" + tricky);
    // The spaces, the semicolon and the $(...) reached the script as one argument, and no shell
    // ran the embedded touch.
    EXPECT_FALSE(std::ifstream(dir / "pwned").good());
}

} // namespace
