// The command line as the program hands it to the option parser, and the three word operations
// on their own. Beyond what the sanitizers catch, each input is checked against what the parser
// and the operations promise: every setting within its range, the values taken, the buffer
// consumed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "converter/command_words.h"
#include "converter/option_parser.h"
#include "converter/options.h"
#include "converter/output_types.h"
#include "platform/shell_open.h"

// The help page is never opened while fuzzing: this program's own definition stands in for the
// host layer's, which starts xdg-open.
namespace platform {

int
open_in_shell(const std::string&)
{
    return 1;
}

} // namespace platform

namespace {

void
require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

bool
in_range(std::int32_t value, std::int32_t low, std::int32_t high)
{
    return value >= low && value <= high;
}

bool
is_flag(int value)
{
    return value == 0 || value == 1;
}

bool
extension_matches_format(const converter::ConversionOptions& o)
{
    if (o.format == converter::default_output_type.format) {
        return o.extension == converter::default_output_type.extension;
    }
    for (const auto& type : converter::output_types) {
        if (type.format == o.format) {
            return o.extension == type.extension;
        }
    }
    return false;
}

void
check_parse(const std::string& text)
{
    // A fresh run each time: the parser works on the process-wide record and list.
    converter::set_default_options();
    converter::input_args.clear();
    const converter::ConversionOptions defaults = converter::options;

    const int answer = converter::parse_command_line(text);
    const converter::ConversionOptions& o = converter::options;
    require(answer == (text.empty() ? 0 : 1), "0 for an empty line only, else 1");
    if (answer == 0) {
        require(o == defaults && converter::input_args.empty(), "an empty line sets nothing");
    }
    require(in_range(o.quality, 1, 100), "quality within 1..100");
    require(in_range(o.x_dpi, 72, 600) && in_range(o.y_dpi, 72, 600), "dpi within 72..600");
    require(
        o.bits == 1 || o.bits == 3 || o.bits == 4 || o.bits == 7 || o.bits == 8 || o.bits == 24,
        "bits an accepted code");
    require(in_range(o.compression, 0, 6), "compression a code 0..6");
    require(extension_matches_format(o), "format and extension set together");
    require(
        is_flag(o.multipage) && is_flag(o.overwrite) && is_flag(o.recurse) &&
            is_flag(o.keep_tree) && is_flag(o.delete_source) && is_flag(o.open_output) &&
            is_flag(o.log_enabled),
        "flags 0 or 1");
    require(
        o.help_path == defaults.help_path && o.last_output_folder.empty(),
        "fields the parser does not own stay");
    for (const std::string& input : converter::input_args) {
        require(!input.empty() && input[0] != '-', "an input is no empty or dash value");
        require(text.find(input) != std::string::npos, "an input is text of the line");
    }
    for (const std::string* path : {&o.log_path, &o.output_folder}) {
        require(
            path->empty() || text.find(*path) != std::string::npos, "a path is text of the line");
    }

    // The same line gives the same run.
    const converter::ConversionOptions first = o;
    const auto first_inputs = converter::input_args;
    converter::set_default_options();
    converter::input_args.clear();
    converter::parse_command_line(text);
    require(
        converter::options == first && converter::input_args == first_inputs,
        "parsing is repeatable");
}

void
check_words(const std::string& text)
{
    std::string buffer = text;
    const int option = converter::next_option_token(buffer);
    if (option == 1) {
        require(
            buffer == text && text.size() >= 2 && text[0] == '-',
            "an option word stays, a dash and a character");
    } else {
        require(text.empty() || buffer.size() < text.size(), "a word is dropped");
    }
    if (text.empty()) {
        return; // the other two are never called on an empty buffer
    }
    buffer = text;
    converter::take_flag_option(buffer);
    require(buffer.size() < text.size(), "a flag consumes its letter at least");

    buffer = text;
    std::string value = "untouched";
    if (converter::take_option_value(buffer, value) == 1) {
        require(!value.empty() && value[0] != '-', "a value is no empty or dash word");
        require(text.find(value, 1) != std::string::npos, "a value is text after the letter");
    } else {
        require(value == "untouched", "a refused value leaves the caller's text");
    }
    require(buffer.size() < text.size(), "a value option consumes its letter at least");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_parse(text);
    check_words(text);
    return 0;
}
