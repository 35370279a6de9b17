/*
 * Reads the interpreter's command line into a RenderRequest. parse_render_arguments walks argv
 * once, choosing a branch by prefix: -r values go through parse_resolution, which calls
 * read_resolution once or twice, and -sOutputFile goes to parse_output_pattern. Everything is
 * gathered in a local request and copied out only after all checks pass, so the caller's request
 * is untouched on failure.
 */
#include "engine/command_line.h"

#include <cstdio>
#include <cstring>

namespace engine {

namespace {

// Reads a positive decimal number (digits with an optional fraction) from text[at]; sets `end`
// past it. Answers 1, or 0 when no positive number starts there.
int
read_resolution(const char* text, double& value, const char*& end)
{
    double number = 0;
    int digits = 0;
    const char* at = text;
    // Digits before and after the point both count: "1.5" gives 1 + 5 * 0.1 = 1.5 with two digits,
    // while "." alone has none and is refused.
    for (; *at >= '0' && *at <= '9'; ++at, ++digits) {
        number = number * 10 + (*at - '0');
    }
    if (*at == '.') {
        double scale = 0.1;
        for (++at; *at >= '0' && *at <= '9'; ++at, ++digits, scale /= 10) {
            number += (*at - '0') * scale;
        }
    }
    // Zero and values above a million dpi are refused, and on refusal neither value nor end is
    // touched.
    if (digits == 0 || !(number > 0) || number > 1e6) {
        return 0;
    }
    value = number;
    end = at;
    return 1;
}

int
parse_resolution(const char* text, RenderRequest& request)
{
    double x = 0;
    double y = 0;
    const char* end = nullptr;
    if (read_resolution(text, x, end) == 0) {
        return 0;
    }
    // "300" sets both axes to 300 and "300x150" gives 300 across and 150 down; "300x", "300y" or
    // any text after the second number are refused.
    if (*end == '\0') {
        y = x;
    } else if (*end != 'x' || read_resolution(end + 1, y, end) == 0 || *end != '\0') {
        return 0;
    }
    request.x_dpi = x;
    request.y_dpi = y;
    return 1;
}

int
starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0 ? 1 : 0;
}

} // namespace

int
parse_render_arguments(int argc, char** argv, RenderRequest& request)
{
    RenderRequest found;
    int have_pattern = 0;
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) {
            break;
        }
        // The specific -s forms are tested before the generic -s and -d branch below, which would
        // otherwise swallow them; a later -r or -sOutputFile overrides an earlier one.
        if (starts_with(argument, "-sDEVICE=") != 0) {
            const char* device = argument + std::strlen("-sDEVICE=");
            if (std::strcmp(device, "bmp16m") != 0) {
                std::fprintf(stderr, "xps: unknown device %s (only bmp16m)\n", device);
                return 0;
            }
        } else if (starts_with(argument, "-sOutputFile=") != 0) {
            const char* text = argument + std::strlen("-sOutputFile=");
            if (parse_output_pattern(text, found.pattern) == 0) {
                std::fprintf(
                    stderr,
                    "xps: output file %s needs exactly one integer directive for the "
                    "page number\n",
                    text);
                return 0;
            }
            have_pattern = 1;
        } else if (starts_with(argument, "-r") != 0) {
            if (parse_resolution(argument + 2, found) == 0) {
                std::fprintf(stderr, "xps: bad resolution %s\n", argument);
                return 0;
            }
        } else if (starts_with(argument, "-d") != 0 || starts_with(argument, "-s") != 0) {
            // Other settings of the interpreter's command line do not change this device.
        } else if (argument[0] == '-') {
            std::fprintf(stderr, "xps: unknown switch %s\n", argument);
            return 0;
        } else {
            found.input = argument;
            ++inputs;
        }
    }
    if (have_pattern == 0) {
        std::fprintf(stderr, "xps: no -sOutputFile given\n");
        return 0;
    }
    if (inputs != 1) {
        std::fprintf(stderr, "xps: expected one input file, got %d\n", inputs);
        return 0;
    }
    request = found;
    return 1;
}

} // namespace engine
