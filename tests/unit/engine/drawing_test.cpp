// What the renderer draws where MuPDF's XPS code was wrong: element opacity over parts that
// overlap, radial gradients (opacity, repeated rings, an origin outside the ellipse), miter
// joins that turn back, fractional page sizes and the edges of a tiled image. Each fixture page
// is rendered and its pixels, read by Pillow, compared with what the format says the page shows.

#include "tests/unit/engine/render_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using engine_test::fixture;
using engine_test::ScratchFolder;

struct Rgb {
    int r = -1;
    int g = -1;
    int b = -1;
};

struct Look {
    std::string size;
    std::vector<Rgb> pixels;
};

// Renders the first page of a fixture and reads its size and the given pixels.
Look
render_and_look(
    const std::string& name,
    const std::string& dpi,
    const std::vector<std::pair<int, int>>& points,
    const std::string& page = "p_0001.bmp")
{
    Look look;
    ScratchFolder folder;
    if (engine_test::render(fixture(name), folder.path + "/p_%04d.bmp", dpi) != 0) {
        ADD_FAILURE() << "rendering " << name << " failed";
        return look;
    }
    std::vector<std::string> lines =
        engine_test::split_lines(engine_test::pillow_look(folder.path + "/" + page, points));
    if (lines.size() != points.size() + 1) {
        ADD_FAILURE() << "Pillow answered " << lines.size() << " lines";
        return look;
    }
    look.size = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        Rgb pixel;
        if (std::sscanf(lines[i].c_str(), "%d,%d,%d", &pixel.r, &pixel.g, &pixel.b) != 3) {
            ADD_FAILURE() << "Pillow answered " << lines[i];
        }
        look.pixels.push_back(pixel);
    }
    return look;
}

int
difference(const Rgb& a, const Rgb& b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

struct PixelCase {
    const char* what;
    int x, y;
    Rgb expected;
};

// Renders a fixture page and checks each pixel against its expected colour.
void
expect_pixels(
    const std::string& name,
    const std::string& dpi,
    const std::vector<PixelCase>& cases,
    int tolerance)
{
    std::vector<std::pair<int, int>> points;
    for (const PixelCase& c : cases) {
        points.emplace_back(c.x, c.y);
    }
    Look look = render_and_look(name, dpi, points);
    ASSERT_EQ(look.pixels.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Rgb& got = look.pixels[i];
        EXPECT_LE(difference(got, cases[i].expected), tolerance)
            << cases[i].what << " at " << cases[i].x << "," << cases[i].y << ": " << got.r << ","
            << got.g << "," << got.b;
    }
}

// Half opacity over white: a red fill with a blue stroke whose inner half lies over the fill
// shows flat half blue there, not blue over red; a half-opaque canvas of a red and a green
// square shows half green where they overlap. At 96 dpi a unit is a pixel.
TEST(Drawing, ElementOpacityFadesTheElementAsAWhole)
{
    REQUIRE_PILLOW();
    const Rgb half_red = {255, 128, 128};
    const Rgb half_blue = {128, 128, 255};
    const Rgb half_green = {128, 255, 128};
    expect_pixels(
        "opacity_overlap.xps",
        "96",
        {{"fill alone", 48, 48, half_red},
         {"stroke over the fill", 20, 48, half_blue},
         {"stroke outside the fill", 12, 48, half_blue},
         {"stroke corner over the fill", 20, 20, half_blue},
         {"first square alone", 124, 24, half_red},
         {"both squares", 148, 48, half_green},
         {"second square alone", 172, 72, half_green}},
        3);
}

// A radial gradient brush with Opacity 0.3 (both stops blue) fades as the linear one beside it
// does: 30% blue over white.
TEST(Drawing, RadialGradientFadesWithItsOpacity)
{
    REQUIRE_PILLOW();
    const Rgb faded_blue = {179, 179, 255};
    expect_pixels(
        "radial_opacity.xps",
        "96",
        {{"radial", 48, 48, faded_blue},
         {"radial near its edge", 20, 76, faded_blue},
         {"linear", 144, 48, faded_blue}},
        3);
}

// The gradient parameter of a point: the smallest t >= 0 for which the point lies on the
// circle centred on origin + t * (centre - origin) with radius t * radius. Answers -1 when no
// such circle exists (outside the cone of an origin outside the ellipse).
double
gradient_t(double px, double py, double cx, double cy, double ox, double oy, double radius)
{
    double qx = px - ox;
    double qy = py - oy;
    double dx = cx - ox;
    double dy = cy - oy;
    double a = radius * radius - (dx * dx + dy * dy);
    double b = qx * dx + qy * dy;
    double qq = qx * qx + qy * qy;
    if (a > 0) {
        return (-b + std::sqrt(b * b + a * qq)) / a;
    }
    double discriminant = b * b + a * qq;
    if (discriminant < 0 || b <= 0) {
        return -1;
    }
    return (b - std::sqrt(discriminant)) / -a;
}

struct RadialCase {
    const char* spread;
    int x0;
    double cx, cy, ox, oy, radius;
};

// The grey level (0 black .. 255 white) a black-to-white gradient gives at t.
double
spread_grey(const std::string& spread, double t)
{
    if (t < 0) {
        return 255; // outside the cone: the last stop
    }
    double whole = std::floor(t);
    double part = t - whole;
    if (spread == "Pad") {
        return 255 * std::min(t, 1.0);
    }
    if (spread == "Reflect" && static_cast<long>(whole) % 2 != 0) {
        part = 1 - part;
    }
    return 255 * part;
}

// Black-to-white radial gradients, each in a 96-unit square, rendered at 96 dpi: every pixel
// on a grid has the grey of its gradient parameter (rings that nest, the smaller of two
// circles through a point, the last stop outside the cone). Pixels within 1.5 px of a ring's
// edge or the cone's side are left out (the shading is a polygon mesh).
TEST(Drawing, RadialGradientRingsNestAndFollowTheOrigin)
{
    REQUIRE_PILLOW();
    const RadialCase cases[] = {
        {"Repeat", 0, 48, 48, 36, 52, 20},     // origin inside, off the centre
        {"Reflect", 96, 144, 48, 132, 52, 20}, // the same, reflected
        {"Pad", 192, 248, 56, 204, 12, 24},    // origin outside the ellipse
        {"Repeat", 288, 344, 56, 300, 12, 24}, // origin outside, repeated
    };
    for (const RadialCase& c : cases) {
        SCOPED_TRACE(std::string(c.spread) + " at x " + std::to_string(c.x0));
        std::vector<std::pair<int, int>> points;
        std::vector<double> expected;
        for (int y = 3; y < 96; y += 4) {
            for (int x = c.x0 + 3; x < c.x0 + 96; x += 4) {
                double t = gradient_t(x + 0.5, y + 0.5, c.cx, c.cy, c.ox, c.oy, c.radius);
                int near_edge = 0;
                for (const auto& [ex, ey] :
                     {std::pair{-1.5, 0.0}, {1.5, 0.0}, {0.0, -1.5}, {0.0, 1.5}}) {
                    double u =
                        gradient_t(x + 0.5 + ex, y + 0.5 + ey, c.cx, c.cy, c.ox, c.oy, c.radius);
                    if ((u < 0) != (t < 0) || (t >= 0 && std::floor(u) != std::floor(t))) {
                        near_edge = 1;
                    }
                }
                // Far repeats are rings thinner than the grid.
                if (near_edge != 0 || t > 12) {
                    continue;
                }
                points.emplace_back(x, y);
                expected.push_back(spread_grey(c.spread, t));
            }
        }
        ASSERT_GT(points.size(), 300u);
        Look look = render_and_look("radial_spread.xps", "96", points);
        ASSERT_EQ(look.pixels.size(), points.size());
        int wrong = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const Rgb& got = look.pixels[i];
            if (std::abs(got.r - expected[i]) > 24) {
                ++wrong;
                ADD_FAILURE() << "at " << points[i].first << "," << points[i].second << ": "
                              << got.r << " where the gradient gives " << expected[i];
            }
            if (wrong > 10) {
                break;
            }
        }
    }
}

// A line 8 units thick that turns back at x=96 with a miter join ends in a spike as wide as
// the line, clipped at StrokeMiterLimit times half the thickness past the turn: to x=104 with
// limit 2 and to x=112 with limit 4 (at 96 dpi a unit is a pixel).
TEST(Drawing, MiterJoinThatTurnsBackEndsInAClippedSpike)
{
    REQUIRE_PILLOW();
    const Rgb black = {0, 0, 0};
    const Rgb white = {255, 255, 255};
    expect_pixels(
        "miter_reversal.xps",
        "96",
        {{"line", 60, 24, black},
         {"spike of limit 2", 101, 24, black},
         {"spike of limit 2, upper edge", 101, 21, black},
         {"spike of limit 2, lower edge", 101, 26, black},
         {"past limit 2", 106, 24, white},
         {"beside the spike", 101, 17, white},
         {"spike of limit 4", 109, 64, black},
         {"past limit 4", 114, 64, white}},
        8);
}

// Pages of 793.76 x 1122.56 and 100.5 x 50.4 units come out at their true size rounded to the
// nearest pixel (1240 x 1754 and 157 x 79 at 150 dpi), not a pixel short.
TEST(Drawing, PageSizeKeepsItsFractionalUnits)
{
    REQUIRE_PILLOW();
    EXPECT_EQ(render_and_look("fractional_size.xps", "150", {}).size, "BMP RGB 1240x1754");
    EXPECT_EQ(
        render_and_look("fractional_size.xps", "150", {}, "p_0002.bmp").size, "BMP RGB 157x79");
}

// A path that is exactly one tile of a tiled image (red, blue / green, yellow quarters) ends
// with the image's own right column and bottom row, not a seam of its left column and top
// row. The path spans pixels 187 to 237 and 1293 to 1343 at 150 dpi.
TEST(Drawing, TiledImageEndsWithItsOwnEdges)
{
    REQUIRE_PILLOW();
    const Rgb blue = {0, 0, 255};
    const Rgb green = {0, 160, 0};
    const Rgb yellow = {255, 255, 0};
    expect_pixels(
        "tile_edge.xps",
        "150",
        {{"right column, upper quarter", 237, 1300, blue},
         {"right column, lower quarter", 237, 1335, yellow},
         {"bottom row, left quarter", 200, 1343, green},
         {"bottom row, right quarter", 230, 1343, yellow},
         {"inside, upper right", 230, 1300, blue}},
        8);
}

} // namespace
