/*
 * Checks the depth reduction and the colour search on small synthetic pages that rgb_image builds
 * from pixel functions. reduce_image must map pages that fit a palette exactly, turn
 * black-and-white pages into a two-entry grey palette, take grey from Rec. 601 luma, and keep each
 * channel's mean when it dithers. quantise_colours must find the centres of well separated
 * clusters and stay within its colour limit, and collect_colours must answer 0 once a page has
 * more colours than allowed.
 */
#include "pixwell/reduce.h"

#include <gtest/gtest.h>

#include <cmath>

#include "page_files.h"

namespace {

using page_files::rgb_image;
using pixwell::Image;
using pixwell::Rgb;

Rgb
few_colours(int x, int y)
{
    // Blocks 3 px wide and 2 rows high step diagonally through the seven colours; a 31 x 17 page
    // shows all seven.
    return page_files::seven_colours[(x / 3 + y / 2) % 7];
}

Rgb
gradient(int x, int y)
{
    // At the 64 x 64 size used here no channel leaves 0..255: x * 4 and y * 4 top out at 252, and
    // 255 - x * 2 bottoms out at 129.
    return Rgb{
        static_cast<std::uint8_t>(x * 4),
        static_cast<std::uint8_t>(y * 4),
        static_cast<std::uint8_t>(255 - x * 2)};
}

Rgb
pixel_colour(const Image& image, int x, int y)
{
    // Reduced pages hold one palette index per pixel, row by row; at() throws on an index out of
    // range.
    return image.palette.at(image.pixels.at(static_cast<std::size_t>(y * image.width + x)));
}

// Mean of one channel over the whole image, from palette colours or RGB triplets.
double
mean_channel(const Image& image, int channel)
{
    double sum = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.bits == 24
                ? Rgb{image.row(y)[x * 3], image.row(y)[x * 3 + 1], image.row(y)[x * 3 + 2]}
                : pixel_colour(image, x, y);
            sum += channel == 0 ? c.r : channel == 1 ? c.g : c.b;
        }
    return sum / (image.width * image.height);
}

TEST(Reduce, PagesThatFitArePaletteMappedExactly)
{
    for (int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        Image page = rgb_image(31, 17, few_colours);
        ASSERT_EQ(pixwell::reduce_image(page, bits, false), 1);
        EXPECT_EQ(page.bits, bits);
        EXPECT_FALSE(page.grey);
        // Exactly seven entries: the palette is not padded out to 16 or 256.
        EXPECT_EQ(page.palette.size(), 7u);
        EXPECT_EQ(page.pixels.size(), 31u * 17u);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 31; ++x)
                ASSERT_EQ(pixel_colour(page, x, y), few_colours(x, y));
    }
}

TEST(Reduce, BlackAndWhitePagesStayExactAtOneBit)
{
    auto strokes = [](int x, int y) {
        return (x % 5 == 0 || y == 3) ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    };
    Image page = rgb_image(23, 9, strokes);
    ASSERT_EQ(pixwell::reduce_image(page, 1, false), 1);
    EXPECT_EQ(page.bits, 1);
    // A 1-bit page comes back grey although grey was not asked for, with black at index 0 and
    // white at 1, so a white pixel (r == 255) must read 1.
    EXPECT_TRUE(page.grey);
    ASSERT_EQ(page.palette.size(), 2u);
    EXPECT_EQ(page.palette[0], (Rgb{0, 0, 0}));
    EXPECT_EQ(page.palette[1], (Rgb{255, 255, 255}));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 23; ++x)
            ASSERT_EQ(page.pixels[static_cast<std::size_t>(y * 23 + x)], strokes(x, y).r ? 1 : 0);
}

TEST(Reduce, GreyUsesRec601Luma)
{
    Image page = rgb_image(64, 64, gradient);
    const Image source = page;
    ASSERT_EQ(pixwell::reduce_image(page, 8, true), 1);
    EXPECT_TRUE(page.grey);
    ASSERT_EQ(page.palette.size(), 256u);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t* p = source.row(y) + x * 3;
            const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            // The index is the grey level itself, off by at most rounding: 0.51 allows half a
            // level plus floating-point error.
            ASSERT_NEAR(page.pixels[static_cast<std::size_t>(y * 64 + x)], luma, 0.51);
        }
    EXPECT_EQ(pixwell::luma_of(255, 255, 255), 255);
    EXPECT_EQ(pixwell::luma_of(0, 0, 0), 0);
    // Rounded Rec. 601 weights: 0.299 x 255 = 76.2 gives 76, 0.587 x 255 = 149.7 gives 150, 0.114
    // x 255 = 29.07 gives 29.
    EXPECT_EQ(pixwell::luma_of(255, 0, 0), 76);
    EXPECT_EQ(pixwell::luma_of(0, 255, 0), 150);
    EXPECT_EQ(pixwell::luma_of(0, 0, 255), 29);
}

TEST(Reduce, SixteenGreyLevelsExactWhenEveryLumaIsALevel)
{
    auto levels = [](int x, int) {
        // (x % 16) x 17 gives 0, 17, ..., 255, the sixteen evenly spaced levels, so no error is
        // left to diffuse and each index must equal x % 16; only row 0 is checked.
        const auto v = static_cast<std::uint8_t>((x % 16) * 17);
        return Rgb{v, v, v};
    };
    Image page = rgb_image(40, 3, levels);
    ASSERT_EQ(pixwell::reduce_image(page, 4, true), 1);
    ASSERT_EQ(page.palette.size(), 16u);
    for (int x = 0; x < 40; ++x)
        ASSERT_EQ(page.pixels[static_cast<std::size_t>(x)], x % 16);
}

TEST(Reduce, DitheringKeepsTheAverageColour)
{
    struct Case {
        int bits;
        bool grey;
        double tolerance;
    } cases[] = {{1, false, 3.0}, {4, false, 3.0}, {4, true, 1.0}, {8, false, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.grey ? " grey" : ""));
        Image page = rgb_image(64, 64, gradient);
        const Image source = page;
        ASSERT_EQ(pixwell::reduce_image(page, c.bits, c.grey), 1);
        // Every case keeps at most 2^bits colours, and every index must point into the palette.
        ASSERT_LE(page.palette.size(), std::size_t{1} << c.bits);
        for (std::uint8_t index : page.pixels)
            ASSERT_LT(index, page.palette.size());
        // Grey and 1-bit results are measured against the 8-bit grey reduction of the same source,
        // whose red channel is the luma; colour results are measured against each source channel.
        if (c.grey || c.bits == 1) {
            Image luma = source;
            ASSERT_EQ(pixwell::reduce_image(luma, 8, true), 1);
            EXPECT_NEAR(mean_channel(page, 0), mean_channel(luma, 0), c.tolerance);
        } else {
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(
                    mean_channel(page, channel), mean_channel(source, channel), c.tolerance);
        }
    }
}

TEST(Quantise, FindsTheCentresOfColourClusters)
{
    // Eight well separated clusters, each a little noisy: sixteen-odd colours per cluster.
    const Rgb centres[] = {
        {20, 20, 20},
        {230, 30, 30},
        {30, 230, 30},
        {30, 30, 230},
        {230, 230, 30},
        {30, 230, 230},
        {230, 30, 230},
        {220, 220, 220}};
    auto noisy = [&](int x, int y) {
        const Rgb c = centres[(x / 4 + y / 4 * 4) % 8];
        // d runs from -2 to 2 and moves red and blue one way and green the other; the centres lie
        // within 20..230, so no channel wraps.
        const int d = (x * 7 + y * 3) % 5 - 2;
        return Rgb{
            static_cast<std::uint8_t>(c.r + d),
            static_cast<std::uint8_t>(c.g - d),
            static_cast<std::uint8_t>(c.b + d)};
    };
    const Image page = rgb_image(32, 32, noisy);
    std::vector<Rgb> palette;
    ASSERT_EQ(pixwell::quantise_colours(page, 8, palette), 1);
    ASSERT_EQ(palette.size(), 8u);
    for (const Rgb& centre : centres) {
        // A sentinel larger than any squared RGB distance, which is at most 3 x 255 x 255 =
        // 195075.
        int best = 1 << 30;
        for (const Rgb& p : palette)
            best = std::min(
                best,
                (p.r - centre.r) * (p.r - centre.r) + (p.g - centre.g) * (p.g - centre.g) +
                    (p.b - centre.b) * (p.b - centre.b));
        // 12 is a distance of 2 in each of the three channels squared and summed, the noise's own
        // reach.
        EXPECT_LE(best, 12) << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
    }
}

TEST(Quantise, NeverMoreColoursThanAskedNorThanThePageHas)
{
    const Image photo = rgb_image(64, 64, gradient);
    std::vector<Rgb> palette;
    for (int count : {2, 16, 256}) {
        ASSERT_EQ(pixwell::quantise_colours(photo, count, palette), 1);
        // On the gradient the palette holds at least half the asked count and never more: with 2,
        // one or two colours.
        EXPECT_LE(palette.size(), static_cast<std::size_t>(count));
        EXPECT_GE(palette.size(), static_cast<std::size_t>(count) / 2);
    }
    const Image flat = rgb_image(8, 8, [](int, int) { return Rgb{9, 99, 199}; });
    ASSERT_EQ(pixwell::quantise_colours(flat, 16, palette), 1);
    // A page of one colour yields that colour once, with no padding up to the limit.
    ASSERT_EQ(palette.size(), 1u);
    EXPECT_EQ(palette[0], (Rgb{9, 99, 199}));
}

TEST(Quantise, CollectsDistinctColoursUpToALimit)
{
    const Image page = rgb_image(31, 17, few_colours);
    std::vector<Rgb> colours;
    ASSERT_EQ(pixwell::collect_colours(page, 7, colours), 1);
    EXPECT_EQ(colours.size(), 7u);
    // The first colour collected is the top-left pixel's.
    EXPECT_EQ(colours[0], few_colours(0, 0));
    // Seven colours against a limit of six: the call answers 0.
    EXPECT_EQ(pixwell::collect_colours(page, 6, colours), 0);
}

} // namespace
