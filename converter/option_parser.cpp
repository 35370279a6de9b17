#include "converter/option_parser.h"

#include <cstdint>
#include <limits>

#include "converter/command_words.h"
#include "converter/options.h"
#include "converter/output_types.h"
#include "converter/text_utils.h"
#include "imaging/image_codes.h"
#include "platform/shell_open.h"

namespace converter {

namespace {

bool
is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal integer: leading white space, an optional sign, then digits up to the first other
// character. No digits read as 0; beyond the 32-bit range the nearest end of the range.
std::int32_t
read_number(const std::string& text)
{
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    std::size_t i = 0;
    while (i < text.size() && is_white_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > highest + 1) {
            magnitude = highest + 1; // saturated; further digits cannot bring it back
        }
    }
    const std::int64_t number = negative ? -magnitude : magnitude;
    if (number < lowest) {
        return static_cast<std::int32_t>(lowest);
    }
    if (number > highest) {
        return static_cast<std::int32_t>(highest);
    }
    return static_cast<std::int32_t>(number);
}

std::int32_t
clamp_number(std::int32_t number, std::int32_t low, std::int32_t high)
{
    return number < low ? low : (number > high ? high : number);
}

std::int32_t
bits_from_number(std::int32_t number)
{
    switch (number) {
        case 1:
        case 3:
        case 4:
        case 7:
        case 8:
        case 24:
            return number;
        default:
            return 24;
    }
}

// Sets format and extension together; a value that names no type selects the default, TIFF.
void
set_output_type(std::string value)
{
    trim_spaces(value);
    options.format = default_output_type.format;
    options.extension = default_output_type.extension;
    for (const auto& type : output_types) {
        if (equals_ascii_ignoring_case(value, type.keyword)) {
            options.format = type.format;
            options.extension = type.extension;
            return;
        }
    }
}

struct CompressionKeyword {
    const char* keyword;
    std::int32_t code;
};

constexpr CompressionKeyword compression_keywords[] = {
    {"NONE", imaging::COMPRESSION_NONE},
    {"LZW", imaging::COMPRESSION_LZW},
    {"JPG", imaging::COMPRESSION_JPEG},
    {"JPEG", imaging::COMPRESSION_JPEG},
    {"PACKBITS", imaging::COMPRESSION_PACKBITS},
    {"G4", imaging::COMPRESSION_G4},
    {"G3", imaging::COMPRESSION_G3},
    {"RLE", imaging::COMPRESSION_RLE},
};

// Compared as taken, spaces included; a value that names no scheme selects JPEG.
std::int32_t
compression_from_keyword(const std::string& value)
{
    for (const auto& entry : compression_keywords) {
        if (equals_ascii_ignoring_case(value, entry.keyword)) {
            return entry.code;
        }
    }
    return imaging::COMPRESSION_JPEG;
}

// What an option does with its word. A flag stands alone; every other kind but `help` takes a
// value, and without one leaves its field as it was (`log` apart).
enum class OptionKind {
    flag,        // `flag` on
    help,        // the help page opened; parsing goes on
    number,      // `number` the value clamped to low..high
    bit_depth,   // `number` the value when it is an accepted code, else 24
    compression, // `number` the code of the value's keyword
    text,        // `text` the value as taken
    output_type, // `format` and `extension` together from the value's keyword
    log,         // "off" turns the log off, any other value is `log_path`; no value empties it
    input,       // the value appended to `input_args`
};

// One option letter: its kind and the field it sets, where the kind does not name that itself.
struct OptionRule {
    char letter;
    OptionKind kind;
    int ConversionOptions::*flag = nullptr;
    std::int32_t ConversionOptions::*number = nullptr;
    std::int32_t low = 0;
    std::int32_t high = 0;
    std::string ConversionOptions::*text = nullptr;
};

using Kind = OptionKind;
using Options = ConversionOptions;

// Every option letter; any other character sets nothing.
constexpr OptionRule option_rules[] = {
    {.letter = '#', .kind = Kind::flag, .flag = &Options::keep_tree},
    {.letter = '?', .kind = Kind::help},
    {.letter = 'b', .kind = Kind::bit_depth, .number = &Options::bits},
    {.letter = 'c', .kind = Kind::compression, .number = &Options::compression},
    {.letter = 'd', .kind = Kind::flag, .flag = &Options::recurse},
    {.letter = 'g', .kind = Kind::log},
    {.letter = 'i', .kind = Kind::input},
    {.letter = 'm', .kind = Kind::flag, .flag = &Options::multipage},
    {.letter = 'o', .kind = Kind::text, .text = &Options::output_folder},
    {.letter = 'q', .kind = Kind::number, .number = &Options::quality, .low = 1, .high = 100},
    {.letter = 's', .kind = Kind::flag, .flag = &Options::delete_source},
    {.letter = 't', .kind = Kind::output_type},
    {.letter = 'v', .kind = Kind::flag, .flag = &Options::open_output},
    {.letter = 'w', .kind = Kind::flag, .flag = &Options::overwrite},
    {.letter = 'x', .kind = Kind::number, .number = &Options::x_dpi, .low = 72, .high = 600},
    {.letter = 'y', .kind = Kind::number, .number = &Options::y_dpi, .low = 72, .high = 600},
};

// The rule of an option letter; null for a character that is no option (upper case included).
const OptionRule*
lookup_option_rule(char letter)
{
    for (const OptionRule& rule : option_rules) {
        if (rule.letter == letter) {
            return &rule;
        }
    }
    return nullptr;
}

// Sets what a value option's value selects.
void
apply_option_value(const OptionRule& rule, const std::string& value)
{
    switch (rule.kind) {
        case Kind::number:
            options.*rule.number = clamp_number(read_number(value), rule.low, rule.high);
            break;
        case Kind::bit_depth:
            options.*rule.number = bits_from_number(read_number(value));
            break;
        case Kind::compression:
            options.*rule.number = compression_from_keyword(value);
            break;
        case Kind::text:
            options.*rule.text = value;
            break;
        case Kind::output_type:
            set_output_type(value);
            break;
        case Kind::log:
            if (equals_ascii_ignoring_case(value, "off")) {
                options.log_enabled = 0;
            } else {
                options.log_path = value;
            }
            break;
        case Kind::input:
            input_args.push_back(value);
            break;
        case Kind::flag:
        case Kind::help:
            break;
    }
}

// The buffer begins with the option's letter; consumes its word (and value) and acts on it.
void
apply_option(const OptionRule& rule, std::string& buffer)
{
    if (rule.kind == Kind::flag || rule.kind == Kind::help) {
        if (take_flag_option(buffer) > 0) {
            if (rule.kind == Kind::flag) {
                options.*rule.flag = 1;
            } else {
                platform::open_in_shell(options.help_path);
            }
        }
        return;
    }
    std::string value;
    if (take_option_value(buffer, value) > 0) {
        apply_option_value(rule, value);
    } else if (rule.kind == Kind::log) {
        options.log_path.clear(); // the default log file
    }
}

// Drops the rest of the word that begins the buffer; a space at the head drops nothing.
void
drop_rest_of_word(std::string& buffer)
{
    const auto space = buffer.find(' ');
    buffer.erase(0, space == std::string::npos ? buffer.size() : space);
}

} // namespace

int
parse_command_line(const std::string& text)
{
    if (text.empty()) {
        platform::open_in_shell(options.help_path);
        return 0;
    }
    std::string buffer = text;
    while (!buffer.empty()) {
        if (next_option_token(buffer) == 0) {
            continue;
        }
        buffer.erase(0, 1); // the dash; an option word always has a character after it
        if (const OptionRule* rule = lookup_option_rule(buffer[0]); rule != nullptr) {
            apply_option(*rule, buffer);
        } else {
            drop_rest_of_word(buffer);
        }
        trim_spaces(buffer);
    }
    return 1;
}

} // namespace converter
