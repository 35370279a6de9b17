/*
 * Checks that set_default_options resets every field of converter::options, whatever it held
 * before, while leaving the input argument list as it was. The help path is expected in the
 * program folder.
 */
#include "converter/options.h"

#include <gtest/gtest.h>

#include "platform/program_path.h"

namespace {

TEST(Options, DefaultsOverwriteWhateverWasThere)
{
    // Every field is first set away from its default, so each expectation below can only pass if
    // the reset wrote that field.
    auto& o = converter::options;
    o.bits = 1;
    o.compression = 6;
    o.x_dpi = o.y_dpi = 600;
    o.quality = 3;
    o.format = 5;
    o.extension = "png";
    o.multipage = o.overwrite = o.recurse = o.keep_tree = o.delete_source = o.open_output = 1;
    o.log_enabled = 0;
    o.log_path = o.output_folder = o.last_output_folder = o.help_path = "x";
    converter::input_args = {"keep"};

    converter::set_default_options();

    EXPECT_EQ(o.bits, 24);
    EXPECT_EQ(o.compression, 2);
    EXPECT_EQ(o.x_dpi, 150);
    EXPECT_EQ(o.y_dpi, 150);
    EXPECT_EQ(o.quality, 75);
    EXPECT_EQ(o.format, 7);
    EXPECT_EQ(o.extension, "tif");
    EXPECT_EQ(
        o.multipage + o.overwrite + o.recurse + o.keep_tree + o.delete_source + o.open_output, 0);
    EXPECT_EQ(o.log_enabled, 1);
    EXPECT_EQ(o.log_path, "");
    EXPECT_EQ(o.output_folder, "");
    EXPECT_EQ(o.last_output_folder, "");
    EXPECT_EQ(o.help_path, platform::program_folder() + "help.html");
    EXPECT_EQ(converter::input_args, std::vector<std::string>{"keep"}); // lists untouched
    // The global list is emptied so that later tests in the same process start without this entry.
    converter::input_args.clear();
}

} // namespace
