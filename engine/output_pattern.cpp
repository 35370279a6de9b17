#include "engine/output_pattern.h"

#include <cstdio>
#include <cstring>

namespace engine {

namespace {

// Widths and precisions beyond this make no sense for a page number.
constexpr size_t max_field_digits = 3;

// Reads one directive that starts at text[at] == '%' (not "%%"). Answers its length, or 0 when it
// is not an integer directive.
size_t
read_integer_directive(const std::string& text, size_t at)
{
    size_t i = at + 1;
    while (i < text.size() && std::strchr("-0+ #", text[i]) != nullptr) {
        ++i;
    }
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++digits;
    }
    if (digits > max_field_digits) {
        return 0;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
        if (digits > max_field_digits) {
            return 0;
        }
    }
    if (i >= text.size() || std::strchr("diuoxX", text[i]) == nullptr) {
        return 0;
    }
    return i + 1 - at;
}

} // namespace

int
parse_output_pattern(const std::string& text, OutputPattern& pattern)
{
    OutputPattern found;
    int directives = 0;
    std::string* literal = &found.before;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            literal->push_back(text[i]);
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            literal->push_back('%');
            i += 2;
            continue;
        }
        size_t length = read_integer_directive(text, i);
        if (length == 0 || ++directives > 1) {
            return 0;
        }
        found.directive = text.substr(i, length);
        literal = &found.after;
        i += length;
    }
    if (directives != 1) {
        return 0;
    }
    pattern = found;
    return 1;
}

std::string
format_page_path(const OutputPattern& pattern, int page_number)
{
    // The directive was checked to be a single integer conversion with short fields, so it is a
    // safe format for one int.
    char number[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(number, sizeof number, pattern.directive.c_str(), page_number);
#pragma GCC diagnostic pop
    return pattern.before + number + pattern.after;
}

OutputPattern
page_file_pattern(const std::string& folder, const std::string& name)
{
    return {folder + name + "_", "%04d", ".bmp"};
}

std::string
page_file_name(const std::string& name, int page_number)
{
    return format_page_path(page_file_pattern("", name), page_number);
}

} // namespace engine
