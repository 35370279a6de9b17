/*
 * Tests the route from argv to options: arguments joined into one command-line text, trimmed and
 * parsed, with values holding spaces, backslashes, quotes or nothing at all.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "converter/option_parser.h"
#include "converter/options.h"
#include "converter/text_utils.h"
#include "platform/command_line.h"

namespace {

// The entry point's road: argv joined into one text, trimmed, then parsed.
int
parse_argv(const std::vector<const char*>& argv)
{
    std::string text = platform::join_command_line(static_cast<int>(argv.size()), argv.data());
    converter::trim_spaces(text);
    return converter::parse_command_line(text);
}

class CommandLineJoin : public testing::Test {
protected:
    void
    SetUp() override
    {
        // The parser writes the process-wide options and input list, so each test starts from
        // defaults with no inputs.
        converter::set_default_options();
        converter::input_args.clear();
    }
    void
    TearDown() override
    {
        // Leaves no inputs behind for later tests in the same process.
        converter::input_args.clear();
    }
};

TEST_F(CommandLineJoin, ArgumentsWithSpacesArriveIntact)
{
    EXPECT_EQ(
        parse_argv(
            {"pagorax",
             "-i",
             "/tmp/my docs/a b.xps",
             "-i",
             "/plain/c.xps",
             "-o",
             "/out dir/",
             "-g",
             "/log dir/run.log",
             "-t",
             "png",
             "-v"}),
        1);
    // Each -i value lands whole in input_args, in command-line order, spaces included.
    EXPECT_EQ(
        converter::input_args, (std::vector<std::string>{"/tmp/my docs/a b.xps", "/plain/c.xps"}));
    EXPECT_EQ(converter::options.output_folder, "/out dir/");
    EXPECT_EQ(converter::options.log_path, "/log dir/run.log");
    EXPECT_EQ(converter::options.format, 5);
    EXPECT_EQ(converter::options.open_output, 1);
}

TEST_F(CommandLineJoin, BackslashBeforeTheClosingQuoteAndQuotesInsideAWord)
{
    // A backslash is an ordinary character here, and no escape inside double quotes either.
    EXPECT_EQ(parse_argv({"pagorax", "-i", "my dir\\", "-i", "a\"b.xps", "-w"}), 1);
    // The trailing backslash and the inner quote survive joining and parsing unchanged.
    EXPECT_EQ(converter::input_args, (std::vector<std::string>{"my dir\\", "a\"b.xps"}));
    EXPECT_EQ(converter::options.overwrite, 1);
}

TEST_F(CommandLineJoin, EmptyArgumentIsARefusedValue)
{
    // An empty -i adds no input and an empty -o leaves the folder empty, yet parsing goes on, so
    // the later -w still sets overwrite.
    EXPECT_EQ(parse_argv({"pagorax", "-i", "", "-o", "", "-w"}), 1);
    EXPECT_TRUE(converter::input_args.empty());
    EXPECT_EQ(converter::options.output_folder, "");
    EXPECT_EQ(converter::options.overwrite, 1);
}

} // namespace
