#include "converter/batch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

#include "converter/input_discovery.h"
#include "converter/options.h"
#include "tests/unit/converter/fresh_state.h"

namespace {

// The "Output=" folders of the run log, in document order.
std::vector<std::string>
logged_output_folders()
{
    std::vector<std::string> folders;
    std::istringstream lines(converter::run_log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Output=", 0) == 0) {
            folders.push_back(line.substr(7, line.size() - 8)); // without "Output=" and CR
        }
    }
    return folders;
}

TEST(BatchLoop, MirroredFoldersReplaceOnlyTheLeadingRoot)
{
    reset_run_state();
    TempDir dir;
    // Below the input folder lies a path that spells the input folder's own path again.
    const std::string deep = "in/x" + dir.path() + "/in/";
    make_entries(dir, {"in/a.xps", deep + "b.xps", "direct.xps"});
    converter::options.recurse = 1;
    converter::options.keep_tree = 1;
    converter::options.log_enabled = 0;
    converter::options.output_folder = dir / "out";
    converter::expand_input(dir / "direct.xps");
    converter::expand_input(dir / "in");

    EXPECT_EQ(converter::convert_all(), 1);

    const std::string out = dir / "out/";
    const std::vector<std::string> expected = {out, out, out + "x" + dir.path() + "/in/"};
    EXPECT_EQ(logged_output_folders(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected[2])); // made although nothing rendered
    EXPECT_EQ(converter::options.last_output_folder, expected[2]);
}

} // namespace
