#include "converter/option_parser.h"

#include <cstdint>
#include <limits>

#include "converter/command_words.h"
#include "converter/options.h"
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

struct OutputType {
    const char* keyword;
    std::int32_t format;
    const char* extension;
};

constexpr OutputType output_types[] = {
    {"BMP", imaging::FORMAT_BMP, "bmp"},
    {"PNG", imaging::FORMAT_PNG, "png"},
    {"GIF", imaging::FORMAT_GIF, "gif"},
    {"EMF", imaging::FORMAT_EMF, "emf"},
    {"WMF", imaging::FORMAT_WMF, "wmf"},
    {"PCX", imaging::FORMAT_PCX, "pcx"},
    {"JPG", imaging::FORMAT_JPG, "jpg"},
};

// Sets format and extension together; a value that names no type selects TIFF.
void
set_output_type(std::string value)
{
    trim_spaces(value);
    options.format = imaging::FORMAT_TIFF;
    options.extension = "tif";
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

int*
flag_of_option(char letter)
{
    switch (letter) {
        case '#':
            return &options.keep_tree;
        case 'd':
            return &options.recurse;
        case 'm':
            return &options.multipage;
        case 's':
            return &options.delete_source;
        case 'v':
            return &options.open_output;
        case 'w':
            return &options.overwrite;
        default:
            return nullptr;
    }
}

bool
takes_value(char letter)
{
    switch (letter) {
        case 'b':
        case 'c':
        case 'g':
        case 'i':
        case 'o':
        case 'q':
        case 't':
        case 'x':
        case 'y':
            return true;
        default:
            return false;
    }
}

// The buffer begins with a value option's letter.
void
apply_value_option(std::string& buffer)
{
    const char letter = buffer[0];
    std::string value;
    const int taken = take_option_value(buffer, value);
    if (taken == 0) {
        if (letter == 'g') {
            options.log_path.clear(); // the default log file
        }
        return;
    }
    switch (letter) {
        case 'b':
            options.bits = bits_from_number(read_number(value));
            break;
        case 'c':
            options.compression = compression_from_keyword(value);
            break;
        case 'g':
            if (equals_ascii_ignoring_case(value, "off")) {
                options.log_enabled = 0;
            } else {
                options.log_path = value;
            }
            break;
        case 'i':
            input_args.push_back(value);
            break;
        case 'o':
            options.output_folder = value;
            break;
        case 'q':
            options.quality = clamp_number(read_number(value), 1, 100);
            break;
        case 't':
            set_output_type(value);
            break;
        case 'x':
            options.x_dpi = clamp_number(read_number(value), 72, 600);
            break;
        case 'y':
            options.y_dpi = clamp_number(read_number(value), 72, 600);
            break;
        default:
            break;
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
        const char letter = buffer[0];
        if (letter == '?') {
            if (take_flag_option(buffer) > 0) {
                platform::open_in_shell(options.help_path); // parsing goes on
            }
        } else if (int* flag = flag_of_option(letter); flag != nullptr) {
            if (take_flag_option(buffer) > 0) {
                *flag = 1;
            }
        } else if (takes_value(letter)) {
            apply_value_option(buffer);
        } else {
            drop_rest_of_word(buffer);
        }
        trim_spaces(buffer);
    }
    return 1;
}

} // namespace converter
