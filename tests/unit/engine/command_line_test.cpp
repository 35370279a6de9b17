/*
 * Checks how the converter reads its arguments. parse_output_pattern turns an output file name
 * into an OutputPattern, and format_page_path later fills that pattern with a page number.
 * parse_render_arguments reads a Ghostscript-style call into a RenderRequest holding the
 * resolution, the input path and such a pattern. Both parsers answer 1 when they accept and 0 when
 * they refuse, so every check compares against those integers.
 */
#include "engine/command_line.h"
#include "engine/output_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OutputPattern, FormatsTheOnePageNumberDirective)
{
    struct Case {
        const char* pattern;
        int page;
        const char* expected;
    };
    // Each pattern holds exactly one integer directive, with optional flags, width or precision,
    // and %% becomes a literal percent. A page number wider than the width is not cut: 12345
    // through %04d gives five digits. Precision pads too: %.3u turns 9 into 009.
    const Case cases[] = {
        {"/tmp/z/report_%04d.bmp", 1, "/tmp/z/report_0001.bmp"},
        {"/tmp/z/report_%04d.bmp", 12345, "/tmp/z/report_12345.bmp"},
        {"p%d.bmp", 7, "p7.bmp"},
        {"p%5d.bmp", 42, "p   42.bmp"},
        {"p%-3d.bmp", 4, "p4  .bmp"},
        {"p%x.bmp", 255, "pff.bmp"},
        {"p%X.bmp", 255, "pFF.bmp"},
        {"p%.3u.bmp", 9, "p009.bmp"},
        {"100%%_%04d.bmp", 2, "100%_0002.bmp"},
        {"%%%%%d%%", 3, "%%3%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        engine::OutputPattern pattern;
        ASSERT_EQ(engine::parse_output_pattern(c.pattern, pattern), 1);
        EXPECT_EQ(engine::format_page_path(pattern, c.page), c.expected);
    }
}

TEST(OutputPattern, RefusesAnyOtherNumberOrKindOfDirective)
{
    // Refused: no directive at all (an escaped %%d counts as none), two directives, a non-integer
    // or length-modified conversion, a width taken from an argument, a dangling percent, and
    // widths or precisions as large as 1000 or 9999.
    const char* refused[] = {
        "page.bmp",
        "p_%%d.bmp",
        "p%d_%d.bmp",
        "p%s.bmp",
        "p%n.bmp",
        "p%*d.bmp",
        "p%ld.bmp",
        "p%f.bmp",
        "p%.bmp",
        "p%",
        "p%04d%s.bmp",
        "p%1000d.bmp",
        "p%.9999d.bmp",
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        engine::OutputPattern pattern;
        EXPECT_EQ(engine::parse_output_pattern(text, pattern), 0);
    }
}

// Takes the words by value so that the char pointers handed to the parser point into this call's
// own strings. The argv has no terminating null entry; only the count marks its end.
int
parse(std::vector<std::string> words, engine::RenderRequest& request)
{
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return engine::parse_render_arguments(static_cast<int>(argv.size()), argv.data(), request);
}

TEST(RenderArguments, ReadsTheConverterCall)
{
    engine::RenderRequest request;
    ASSERT_EQ(
        parse(
            {"pcl",
             "-dNOPAUSE",
             "-sDEVICE=bmp16m",
             "-sOutputFile=/s/a_%04d.bmp",
             "-r300x150",
             "/in/a.xps"},
            request),
        1);
    EXPECT_EQ(request.x_dpi, 300);
    EXPECT_EQ(request.y_dpi, 150);
    EXPECT_EQ(request.input, "/in/a.xps");
    EXPECT_EQ(engine::format_page_path(request.pattern, 3), "/s/a_0003.bmp");
}

TEST(RenderArguments, ResolutionForms)
{
    struct Case {
        const char* option;
        int accepted;
        double x;
        double y;
    };
    const Case cases[] = {
        {"-r150", 1, 150, 150},
        {"-r72x600", 1, 72, 600},
        {"-r96.5", 1, 96.5, 96.5},
        {"-r0", 0, 0, 0},
        {"-r", 0, 0, 0},
        {"-r300x", 0, 0, 0},
        {"-rx300", 0, 0, 0},
        {"-r-5", 0, 0, 0},
        {"-r300x150x2", 0, 0, 0},
        {"-r150dpi", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        engine::RenderRequest request;
        ASSERT_EQ(parse({"pcl", "-sOutputFile=p%d.bmp", c.option, "in.xps"}, request), c.accepted);
        if (c.accepted != 0) {
            EXPECT_EQ(request.x_dpi, c.x);
            EXPECT_EQ(request.y_dpi, c.y);
        }
    }
}

TEST(RenderArguments, DefaultsAndRefusals)
{
    engine::RenderRequest request;
    // No resolution: 72 dpi; other -d and -s settings are ignored.
    ASSERT_EQ(
        parse({"x", "-dSAFER", "-sPAPERSIZE=a4", "-sOutputFile=p%d.bmp", "in.xps"}, request), 1);
    EXPECT_EQ(request.x_dpi, 72);
    EXPECT_EQ(request.y_dpi, 72);

    // The one request is reused here, so each case must be refused whatever the earlier cases left
    // in it. The cases are: another device, no input, two inputs, no output file, a name without a
    // directive, and a -q option.
    const std::vector<std::vector<std::string>> refused = {
        {"x", "-sDEVICE=png16m", "-sOutputFile=p%d.bmp", "in.xps"},
        {"x", "-sOutputFile=p%d.bmp"},
        {"x", "-sOutputFile=p%d.bmp", "a.xps", "b.xps"},
        {"x", "in.xps"},
        {"x", "-sOutputFile=p.bmp", "in.xps"},
        {"x", "-q", "-sOutputFile=p%d.bmp", "in.xps"},
    };
    for (const auto& words : refused) {
        SCOPED_TRACE(words[1]);
        EXPECT_EQ(parse(words, request), 0);
    }
}

} // namespace
