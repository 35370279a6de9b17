// Colour management of the renderer: ICC-based and device CMYK colours, ContextColors and CMYK
// images with an embedded profile come out as their profiles say, while sRGB pages keep their
// colours.

#include "tests/unit/engine/render_helpers.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using engine_test::fixture;
using engine_test::ScratchFolder;

struct Rgb {
    double r = -1;
    double g = -1;
    double b = -1;
};

double
distance(const Rgb& a, const Rgb& b)
{
    return std::sqrt(
        (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b));
}

// A rectangle of the page in pixels: left, top, right, bottom (right and bottom excluded).
struct Box {
    int x0, y0, x1, y1;
};

// The mean colour of each box of the image, as Pillow reads it; empty when Pillow fails.
std::vector<Rgb>
mean_colours(const std::string& path, const std::vector<Box>& boxes)
{
    std::string list;
    for (const Box& box : boxes) {
        list += "(" + std::to_string(box.x0) + "," + std::to_string(box.y0) + "," +
            std::to_string(box.x1) + "," + std::to_string(box.y1) + "),";
    }
    std::string script = "import sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(sys.argv[1]).convert(\"RGB\")\n"
                         "for box in [" +
        list +
        "]:\n"
        "    c = im.crop(box)\n"
        "    n = c.width * c.height\n"
        "    s = [sum(p[i] for p in c.getdata()) / n for i in range(3)]\n"
        "    print(\"%f %f %f\" % tuple(s))\n";
    std::string output =
        engine_test::run_command("/usr/bin/python3 -c '" + script + "' '" + path + "' 2>&1");
    std::vector<Rgb> colours;
    for (const std::string& line : engine_test::split_lines(output)) {
        Rgb colour;
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &colour.r, &colour.g, &colour.b) != 3) {
            ADD_FAILURE() << "Pillow answered: " << output;
            return {};
        }
        colours.push_back(colour);
    }
    return colours;
}

std::string
corpus_document(const std::string& name)
{
    return std::string(PAGORAX_SOURCE_DIR) + "/../shared/corpus/dev/" + name;
}

#define REQUIRE_CORPUS_DOCUMENT(path) \
    do { \
        if (!engine_test::fs::exists(path)) { \
            GTEST_SKIP() << "no corpus document " << (path); \
        } \
    } while (0)

// Pages drawn in sRGB (solid fills, an sRGB PNG, a grey gradient) keep the colours the
// renderer gave them before colour management, within anti-aliasing: means of regions at 150
// dpi as the unmanaged renderer drew them.
TEST(Colour, SrgbPagesKeepTheirColours)
{
    REQUIRE_PILLOW();
    struct Case {
        const char* document;
        const char* page;
        std::vector<Box> boxes;
        std::vector<Rgb> expected;
    };
    const Case cases[] = {
        {"sample.xps",
         "p_0001.bmp",
         {{156, 375, 547, 547}, {812, 516, 938, 562}, {125, 672, 500, 1047}},
         {{32, 96, 192}, {224, 64, 32}, {139.95, 144.95, 119.95}}},
        {"gradient.xps",
         "p_0001.bmp",
         {{0, 0, 150, 450}, {150, 0, 300, 450}, {300, 0, 450, 450}, {450, 0, 600, 450}},
         {{31.21, 31.21, 31.21},
          {95.06, 95.06, 95.06},
          {158.86, 158.86, 158.86},
          {222.49, 222.49, 222.49}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " " + c.page);
        ScratchFolder folder;
        ASSERT_EQ(engine_test::render(fixture(c.document), folder.path + "/p_%04d.bmp", "150"), 0);
        std::vector<Rgb> got = mean_colours(folder.path + "/" + c.page, c.boxes);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_LT(distance(got[i], c.expected[i]), 1.5)
                << "region " << i << ": " << got[i].r << "," << got[i].g << "," << got[i].b;
        }
    }
}

// The four ContextColor swatches (cyan, magenta, yellow, cyan+magenta+yellow of a CMYK
// profile) come out blue, crimson, yellow and dark grey rather than as raw device CMYK
// (0,255,255 / 255,0,255 / 255,255,0 / 0,0,0). The expected colours are the swatches converted
// through the document's own profile (Resources/uswebuncoated.icc) to sRGB, perceptual intent,
// by Pillow's ImageCms (an independent lcms2).
TEST(Colour, ContextColorSwatchesFollowTheirCmykProfile)
{
    REQUIRE_PILLOW();
    // The swatches at 96 dpi, inside their edges.
    const std::vector<Box> boxes = {
        {546, 90, 744, 135}, {546, 165, 744, 210}, {546, 240, 744, 285}, {546, 315, 744, 365}};
    const std::vector<Rgb> expected = {{0, 162, 227}, {220, 23, 111}, {255, 236, 0}, {49, 43, 62}};
    for (const char* name :
         {"wdksample-qualitylogic-mb02.xps", "wdksample-qualitylogic-mb02.oxps"}) {
        SCOPED_TRACE(name);
        std::string document = corpus_document(name);
        REQUIRE_CORPUS_DOCUMENT(document);
        ScratchFolder folder;
        ASSERT_EQ(engine_test::render(document, folder.path + "/p_%04d.bmp", "96"), 0);
        std::vector<Rgb> got = mean_colours(folder.path + "/p_0001.bmp", boxes);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_LT(distance(got[i], expected[i]), 8)
                << "swatch " << i << ": " << got[i].r << "," << got[i].g << "," << got[i].b;
        }
    }
}

// A ContextColor goes through the profile it names, here the fixture's own RGB profile whose
// red and blue colorants are sRGB's blue and red: its pure red comes out blue and its
// 0.2,0.6,0.9 comes out 231,154,48 (both converted to sRGB by Pillow's ImageCms, an independent
// lcms2), while the same values as plain sRGB keep their colours. At 96 dpi a unit is a pixel.
TEST(Colour, ContextColorFollowsTheProfileItNames)
{
    REQUIRE_PILLOW();
    const std::vector<Box> boxes = {
        {20, 20, 44, 76}, {68, 20, 92, 76}, {116, 20, 140, 76}, {164, 20, 172, 76}};
    const std::vector<Rgb> expected = {{0, 0, 255}, {231, 154, 48}, {255, 0, 0}, {51, 153, 230}};
    ScratchFolder folder;
    ASSERT_EQ(
        engine_test::render(fixture("context_color.xps"), folder.path + "/p_%04d.bmp", "96"), 0);
    std::vector<Rgb> got = mean_colours(folder.path + "/p_0001.bmp", boxes);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_LT(distance(got[i], expected[i]), 4)
            << "swatch " << i << ": " << got[i].r << "," << got[i].g << "," << got[i].b;
    }
}

// A CMYK JPEG with an embedded profile keeps the muted greens of the document's own thumbnail
// (Documents/1/Metadata/Page1_Thumbnail.JPG): over the image's non-white pixels, the median
// and the 99th percentile of the chroma (largest minus smallest channel) measured on the
// thumbnail are 55 and 135. Read as raw CMYK, the image's limes give 85 and 244.
TEST(Colour, CmykJpegWithProfileKeepsTheThumbnailsChroma)
{
    REQUIRE_PILLOW();
    std::string document = corpus_document("pdfsharpxps-cmyk.xps");
    REQUIRE_CORPUS_DOCUMENT(document);
    ScratchFolder folder;
    ASSERT_EQ(engine_test::render(document, folder.path + "/p_%04d.bmp", "48"), 0);
    // The top image's part of the page (y 48 to 633 of 1122.56), without white.
    std::string script = "import sys\n"
                         "from PIL import Image\n"
                         "im = Image.open(sys.argv[1]).convert(\"RGB\")\n"
                         "w, h = im.size\n"
                         "im = im.crop((0, int(h * 48 / 1122.56), w, int(h * 633 / 1122.56)))\n"
                         "c = sorted(max(p) - min(p) for p in im.getdata() if min(p) < 200)\n"
                         "print(c[len(c) // 2], c[int(len(c) * 0.99)])\n";
    std::string output = engine_test::run_command(
        "/usr/bin/python3 -c '" + script + "' '" + folder.path + "/p_0001.bmp' 2>&1");
    int median = -1;
    int high = -1;
    ASSERT_EQ(std::sscanf(output.c_str(), "%d %d", &median, &high), 2) << output;
    EXPECT_NEAR(median, 55, 15);
    EXPECT_NEAR(high, 135, 25);
}

} // namespace
