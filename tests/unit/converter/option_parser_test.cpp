/*
 * Tests parse_command_line, which reads one command-line string into converter::options and
 * converter::input_args. Each case resets both globals, applies its change to a copy of the
 * defaults, parses, and compares the whole options record and the input list; PrintTo makes a
 * failed comparison show every field. The cases pin the tokenizer's rules. Options count only as
 * whole lowercase words, and values are separate words. Numbers are read saturated and then
 * clamped, keywords pick codes, and a "-?" word opens the help file through a recording opener.
 */
#include "converter/option_parser.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "converter/options.h"
#include "tests/unit/converter/recording_opener.h"

namespace converter {

// How GoogleTest shows a record whose comparison failed: every field in one line. The structured
// binding names each field in order, so a field added to the record stops this from compiling
// until it is shown too.
void
PrintTo(const ConversionOptions& o, std::ostream* out)
{
    // clang-format 14 would put the binding on one line of 200 columns.
    // clang-format off
    const auto& [bits, compression, x_dpi, y_dpi, quality, format, extension, multipage,
                 overwrite, recurse, keep_tree, delete_source, open_output, log_enabled,
                 log_path, output_folder, last_output_folder, help_path] = o;
    // clang-format on
    *out << "bits=" << bits << " compression=" << compression << " x_dpi=" << x_dpi
         << " y_dpi=" << y_dpi << " quality=" << quality << " format=" << format
         << " extension=" << extension << " multipage=" << multipage << " overwrite=" << overwrite
         << " recurse=" << recurse << " keep_tree=" << keep_tree
         << " delete_source=" << delete_source << " open_output=" << open_output
         << " log_enabled=" << log_enabled << " log_path=[" << log_path << "] output_folder=["
         << output_folder << "] last_output_folder=[" << last_output_folder << "] help_path=["
         << help_path << "]";
}

} // namespace converter

namespace {

using converter::ConversionOptions;

// Options and input_args are process-wide globals; SetUp puts them at their defaults and keeps a
// copy to compare against.
class OptionParser : public testing::Test {
protected:
    void
    SetUp() override
    {
        converter::set_default_options();
        converter::input_args.clear();
        defaults_ = converter::options;
    }
    void
    TearDown() override
    {
        converter::input_args.clear();
    }

    ConversionOptions defaults_;
};

// A null change means the options must stay exactly at their defaults.
struct ParseCase {
    std::string text;
    std::function<void(ConversionOptions&)> change; // applied to the defaults
    std::vector<std::string> inputs;
};

// Each case resets the globals itself, because every parse writes into the same options and input
// list; all of these cases expect the answer 1.
void
run_cases(const std::vector<ParseCase>& cases, const ConversionOptions& defaults)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        converter::set_default_options();
        converter::input_args.clear();
        ConversionOptions expected = defaults;
        if (c.change) {
            c.change(expected);
        }
        EXPECT_EQ(converter::parse_command_line(c.text), 1);
        EXPECT_EQ(converter::options, expected);
        EXPECT_EQ(converter::input_args, c.inputs);
    }
}

TEST_F(OptionParser, FlagsAndWordsThatSetNothing)
{
    // "-v 1" shows that a stray word after a flag is skipped. "-v1", "-V" and "--v" set nothing,
    // because only the exact lowercase word counts. A tab does not split words, so "-v\t-w" is one
    // unknown word. An unknown option such as "-z" or "-I" takes its following word with it, while
    // the flags after it still apply. A quoted word holding " -v " sets open_output, so quotes
    // here do not hide the flag.
    run_cases(
        {
            {"-#", [](auto& o) { o.keep_tree = 1; }, {}},
            {"-d", [](auto& o) { o.recurse = 1; }, {}},
            {"-m", [](auto& o) { o.multipage = 1; }, {}},
            {"-s", [](auto& o) { o.delete_source = 1; }, {}},
            {"-v", [](auto& o) { o.open_output = 1; }, {}},
            {"-w", [](auto& o) { o.overwrite = 1; }, {}},
            {"-# -d -m -s -v -w",
             [](auto& o) {
                 // All six flags together set their six fields, whatever order they come in.
                 o.keep_tree = o.recurse = o.multipage = o.delete_source = 1;
                 o.open_output = o.overwrite = 1;
             },
             {}},
            {"-v -v -w", [](auto& o) { o.open_output = o.overwrite = 1; }, {}},
            {"-v 1", [](auto& o) { o.open_output = 1; }, {}}, // the digit is skipped as a word
            {"-v1", nullptr, {}},
            {"-v1 -w", [](auto& o) { o.overwrite = 1; }, {}},
            {"-v\t-w", nullptr, {}}, // one word: neither flag
            {"-V -W -D -M -S", nullptr, {}},
            {"-I a.xps -O /out", nullptr, {}},
            {"--v", nullptr, {}},
            {"--i a.xps -w", [](auto& o) { o.overwrite = 1; }, {}},
            {"-", nullptr, {}},
            {"-v -", [](auto& o) { o.open_output = 1; }, {}},
            {"a - b -v", [](auto& o) { o.open_output = 1; }, {}},
            {"a.xps b.xps", nullptr, {}},
            {"-z -1 -\" -w", [](auto& o) { o.overwrite = 1; }, {}},
            {"-zq 50", nullptr, {}}, // the rest of an unknown option's word goes with it
            {"\"x -v y\"", [](auto& o) { o.open_output = 1; }, {}},
            {"-x -5 -w", [](auto& o) { o.overwrite = 1; }, {}},
        },
        defaults_);
}

// Quality is clamped to 1..100 and each DPI to 72..600. A value is read from its leading digits,
// so "150dpi" gives 150 and "5x5" gives 5. Text with no digits reads as the minimum, "abc" giving
// 1 or 72. Overlong numbers saturate and clamp to the maximum. Leading blanks and a sign in a
// quoted value are accepted, so " -5" gives 1 and "\t+42" gives 42. A missing or glued value
// changes nothing. Bits accept only 1, 3, 4, 7 and 8, and any other value keeps the earlier
// setting. For example, 4294967304 does not wrap around to 8.
TEST_F(OptionParser, NumbersAreReadSaturatedAndClamped)
{
    run_cases(
        {
            {"-q 50", [](auto& o) { o.quality = 50; }, {}},
            {"-q abc", [](auto& o) { o.quality = 1; }, {}},
            {"-q 150dpi", [](auto& o) { o.quality = 100; }, {}},
            {"-q 0", [](auto& o) { o.quality = 1; }, {}},
            {"-q 99999999999999999999", [](auto& o) { o.quality = 100; }, {}},
            {"-q 2147483648", [](auto& o) { o.quality = 100; }, {}},
            {"-q \" -5\"", [](auto& o) { o.quality = 1; }, {}},
            {"-q \" -99999999999\"", [](auto& o) { o.quality = 1; }, {}},
            {"-q \"\t+42\"", [](auto& o) { o.quality = 42; }, {}},
            {"-q \"-5\"", nullptr, {}}, // a quoted dash value is refused
            {"-q 5x5", [](auto& o) { o.quality = 5; }, {}},
            {"-q", nullptr, {}},
            {"-q50", nullptr, {}},
            {"-q 50 -q", [](auto& o) { o.quality = 50; }, {}},
            {"-x 300", [](auto& o) { o.x_dpi = 300; }, {}},
            {"-x abc", [](auto& o) { o.x_dpi = 72; }, {}},
            {"-x 700", [](auto& o) { o.x_dpi = 600; }, {}},
            {"-x 4294967296", [](auto& o) { o.x_dpi = 600; }, {}},
            {"-x300", nullptr, {}},
            {"-x\t300 -w", [](auto& o) { o.overwrite = 1; }, {}},
            {"-y 150dpi", [](auto& o) { o.y_dpi = 150; }, {}},
            {"-y 71", [](auto& o) { o.y_dpi = 72; }, {}},
            {"-y 601", [](auto& o) { o.y_dpi = 600; }, {}},
            {"-x 100 -y 200", [](auto& o) { o.x_dpi = 100, o.y_dpi = 200; }, {}},
            {"-x 100 -x 200", [](auto& o) { o.x_dpi = 200; }, {}},
            {"-b 1", [](auto& o) { o.bits = 1; }, {}},
            {"-b 3", [](auto& o) { o.bits = 3; }, {}},
            {"-b 4", [](auto& o) { o.bits = 4; }, {}},
            {"-b 7", [](auto& o) { o.bits = 7; }, {}},
            {"-b 8", [](auto& o) { o.bits = 8; }, {}},
            {"-b \" 8\"", [](auto& o) { o.bits = 8; }, {}},
            {"-b 8 -b 16", nullptr, {}},
            {"-b 8 -b abc", nullptr, {}},
            {"-b 8 -b 99999999999", nullptr, {}},
            {"-b 8 -b 4294967304", nullptr, {}},           // 2^32 + 8 must not wrap to 8
            {"-b 8 -b 18446744073709551624", nullptr, {}}, // nor 2^64 + 8
            {"-b 8 -b", [](auto& o) { o.bits = 8; }, {}},
        },
        defaults_);
}

// Output types are matched case-insensitively, with blanks around a quoted word trimmed. "jpeg"
// and an unknown word such as "xyz" give code 7 with the extension "tif", while "jpg" gives 4.
// Compression words are also matched case-insensitively, but blanks are kept. An unknown word such
// as "zip" or "  lzw  " gives 2, the same code as "jpeg". A trailing option with no value keeps
// the earlier choice.
TEST_F(OptionParser, OutputTypeAndCompressionKeywords)
{
    // Returns a change that captures the format and extension by value, so each row owns its
    // expected pair.
    const auto type = [](int format, const char* extension) {
        return [=](ConversionOptions& o) {
            o.format = format;
            o.extension = extension;
        };
    };
    const auto compression = [](int code) {
        return [=](ConversionOptions& o) { o.compression = code; };
    };
    run_cases(
        {
            {"-t bmp", type(1, "bmp"), {}},
            {"-t PnG", type(5, "png"), {}},
            {"-t GIF", type(6, "gif"), {}},
            {"-t emf", type(2, "emf"), {}},
            {"-t wmf", type(3, "wmf"), {}},
            {"-t Pcx", type(8, "pcx"), {}},
            {"-t jpg", type(4, "jpg"), {}},
            {"-t jpeg", type(7, "tif"), {}},
            {"-t tif", type(7, "tif"), {}},
            {"-t tiff", type(7, "tif"), {}},
            {"-t png -t xyz", type(7, "tif"), {}},
            {"-t xyz -t png", type(5, "png"), {}},
            {"-t \"  png  \"", type(5, "png"), {}},
            {"-t png -t", type(5, "png"), {}},
            {"-tpng", nullptr, {}},
            {"-c none", compression(0), {}},
            {"-c LzW", compression(1), {}},
            {"-c jpeg", compression(2), {}},
            {"-c lzw -c JPG", compression(2), {}},
            {"-c packbits", compression(3), {}},
            {"-c g4", compression(4), {}},
            {"-c G3", compression(5), {}},
            {"-c rle", compression(6), {}},
            {"-c lzw -c zip", compression(2), {}},
            {"-c \"  lzw  \"", compression(2), {}}, // compared as taken, spaces included
            {"-c lzw -c", compression(1), {}},
        },
        defaults_);
}

TEST_F(OptionParser, LogOutputFolderAndInputs)
{
    run_cases(
        {
            {"-g off", [](auto& o) { o.log_enabled = 0; }, {}},
            {"-g OfF", [](auto& o) { o.log_enabled = 0; }, {}},
            {"-g off -g /l/run.log",
             [](auto& o) {
                 o.log_enabled = 0;
                 o.log_path = "/l/run.log";
             },
             {}},
            {"-g /l/run.log -g off",
             [](auto& o) {
                 // "off" in any case turns logging off, whether it comes before or after a path,
                 // and the path is still kept. " off" with a leading blank is a path. In the three
                 // rows ending in a bare, glued or empty-quoted -g, the earlier path does not
                 // survive.
                 o.log_enabled = 0;
                 o.log_path = "/l/run.log";
             },
             {}},
            {"-g \"/my logs/r.log\"", [](auto& o) { o.log_path = "/my logs/r.log"; }, {}},
            {"-g \" off\"", [](auto& o) { o.log_path = " off"; }, {}},
            {"-g /l/a.log -g", nullptr, {}},
            {"-g /l/a.log -g -v", [](auto& o) { o.open_output = 1; }, {}},
            {"-g /l/a.log -goff", nullptr, {}},
            {"-g /l/a.log -g \"\"", nullptr, {}},
            {"-o \"/out dir/\"", [](auto& o) { o.output_folder = "/out dir/"; }, {}},
            {"-o /a -o /b", [](auto& o) { o.output_folder = "/b"; }, {}},
            {"-o /a -o -v",
             [](auto& o) {
                 // Because -v is read as a flag and not as the folder, the earlier "/a" stays.
                 // Output folders are stored as written, so "./x/../y" is not normalised.
                 o.output_folder = "/a";
                 o.open_output = 1;
             },
             {}},
            {"-o ./x/../y", [](auto& o) { o.output_folder = "./x/../y"; }, {}},
            {"-o\"a -v b\"", [](auto& o) { o.open_output = 1; }, {}},
            {"-i a.xps -i \"b c.xps\" -i a.xps", nullptr, {"a.xps", "b c.xps", "a.xps"}},
            {"-ia.xps", nullptr, {}},
            {"-i", nullptr, {}},
            {"-i \"a b\"-v", nullptr, {"a b"}}, // the option glued after the quote is lost
            {"-i \"a b", nullptr, {"a b"}},
            {"-i \"a -v -w", nullptr, {"a -v -w"}},
            {"-i \"\" -w", [](auto& o) { o.overwrite = 1; }, {}},
            {"-i \"-w\" -v", [](auto& o) { o.open_output = 1; }, {}},
            {"-i \"dir\\\" -v", [](auto& o) { o.open_output = 1; }, {"dir\\"}},
            {"-i " + std::string(300, 'a'), nullptr, {std::string(300, 'a')}},
        },
        defaults_);
}

// Two hundred -i options produce text longer than 1023 characters, and all of it must be read, so
// the final -w still applies.
TEST_F(OptionParser, LongCommandLineIsReadToItsEnd)
{
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        expected.push_back("/docs/file" + std::to_string(i) + ".xps");
        text += "-i " + expected.back() + " ";
    }
    text += "-w";
    // The text is 10×19 + 90×20 + 100×21 + 2 = 4092 characters, since each "-i /docs/fileN.xps "
    // part is 18 characters plus the digits of N.
    ASSERT_GT(text.size(), 1023u);
    EXPECT_EQ(converter::parse_command_line(text), 1);
    EXPECT_EQ(converter::input_args, expected);
    EXPECT_EQ(converter::options.overwrite, 1);
}

// Empty text opens help once and returns 0 with every option left at its default. Each "-?" word
// opens help once, and parsing then goes on with the other words, so "-? -?" opens it twice. A
// glued "-?x" opens nothing, and neither does a bare word.
TEST_F(OptionParser, HelpIsOpenedForEmptyTextAndForEachQuestionMark)
{
    // Taken from the defaults; every opened path must equal it.
    const std::string help = converter::options.help_path;
    const struct {
        std::string text;
        int answer;
        std::size_t opens;
        std::vector<std::string> inputs;
    } cases[] = {
        {"", 0, 1, {}},
        {"-? -i a.xps", 1, 1, {"a.xps"}},
        {"-i a.xps -?", 1, 1, {"a.xps"}},
        {"-? -?", 1, 2, {}},
        {"-?x -i a.xps", 1, 0, {"a.xps"}},
        {"a.xps -v", 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        converter::set_default_options();
        converter::input_args.clear();
        RecordingOpener opener;
        EXPECT_EQ(converter::parse_command_line(c.text), c.answer);
        EXPECT_EQ(opener.opened(c.opens), std::vector<std::string>(c.opens, help));
        EXPECT_EQ(converter::input_args, c.inputs);
        // The options are compared with the defaults only when parsing answers 0.
        if (c.answer == 0) {
            EXPECT_EQ(converter::options, defaults_);
        }
    }
}

} // namespace
