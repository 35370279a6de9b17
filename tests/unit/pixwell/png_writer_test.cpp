// The PNG writer's files read back with zlib (CRCs, inflate) and a filter decoder of the test's
// own: every depth, widths around the writer's 16-byte blocks, rows that pick each filter. Runs
// under the sanitizers, where the end-to-end decoders cannot load the library.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "page_files.h"
#include "pixwell/reduce.h"
#include "pixwell/writer_registry.h"
#include "png_decode.h"

namespace {

using pixwell::Image;
using pixwell::Rgb;
using png_decode::decode;
using png_decode::Decoded;
using png_decode::sample_of;

// Bands that favour None (bytes near 0 and 255), Sub (horizontal ramps), Up (flat) and Paeth.
Rgb
mixed(int x, int y)
{
    // Masking with 255 wraps any ramp into a byte, so none of the formulas below needs clamping.
    const auto v = [](int n) { return static_cast<std::uint8_t>(n & 255); };
    // Rows come in bands of four: rows 0-3 take case 0, 4-7 case 1, 8-11 case 2 and 12-15 the
    // default, so a 16-row page holds each band once.
    switch ((y / 4) % 4) {
        case 0: {
            static const std::uint8_t near[] = {0, 1, 2, 255, 254};
            // x, y and c are never negative here, so the index always lands in 0..4.
            const auto at = [&](int c) { return near[((x * 7) ^ (y * 13 + c * 3)) % 5]; };
            return Rgb{at(0), at(1), at(2)};
        }
        case 1:
            return Rgb{v(x * 7), v(x * 3), v(255 - x * 5)};
        case 2:
            return Rgb{200, 30, 90};
        default:
            return Rgb{v(x * 5 + y * 9), v(x * 2 + y * 3), v(x * 7 + y)};
    }
}

// A feed of a single page: count answers 1 and load copies the held image into the caller's,
// whatever index it is given. It keeps a reference, so the image must outlive the feed.
class OnePage : public pixwell::PageFeed {
public:
    explicit OnePage(const Image& page) :
        page_(page)
    {
    }
    std::size_t
    count() const override
    {
        return 1;
    }
    int
    load(std::size_t, Image& page) override
    {
        page = page_;
        return 1;
    }

private:
    const Image& page_;
};

TEST(PngWriter, EveryDepthAndWidthReadsBackExactly)
{
    const struct {
        int bits;
        bool grey;
    } depths[] = {{24, false}, {8, true}, {8, false}, {4, true}, {4, false}, {1, true}};
    TempDir dir;
    // One path serves every case; fopen with "wb" truncates it each time.
    const std::string path = dir / "out.png";
    for (int width : {1, 2, 5, 6, 17, 21, 22, 64}) {
        for (const auto& depth : depths) {
            SCOPED_TRACE(
                testing::Message()
                << width << " px at " << depth.bits << " bits" << (depth.grey ? " grey" : ""));
            Image page = page_files::rgb_image(width, 16, mixed);
            ASSERT_EQ(pixwell::reduce_image(page, depth.bits, depth.grey), 1);
            OnePage feed(page);
            pixwell::WriteSettings settings;
            settings.x_dpi = 300;
            settings.y_dpi = 96;
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            const int written = pixwell::png_writer()->write(out, feed, settings);
            // Closing before the read flushes the writer's buffered output to the file.
            ASSERT_EQ(std::fclose(out), 0);
            ASSERT_EQ(written, 1);
            std::ifstream in(path, std::ios::binary);
            const std::vector<std::uint8_t> file(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Decoded d;
            ASSERT_NO_FATAL_FAILURE(decode(file, d));
            EXPECT_EQ(d.width, static_cast<std::uint32_t>(width));
            EXPECT_EQ(d.height, 16u);
            // 24-bit pages are stored as three 8-bit samples (colour type 2); the others as grey
            // (0) or palette (3) at their own depth.
            EXPECT_EQ(d.depth, depth.bits == 24 ? 8 : depth.bits);
            EXPECT_EQ(d.colour, depth.bits == 24 ? 2 : depth.grey ? 0 : 3);
            // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre and 96 dpi is 3779.5, so the
            // writer must round them to 11811 and 3780.
            EXPECT_EQ(d.ppm_x, 11811u);
            EXPECT_EQ(d.ppm_y, 3780u);
            if (d.colour == 3) {
                // PLTE holds three bytes per entry, in the page's palette order.
                ASSERT_EQ(d.palette.size(), page.palette.size() * 3);
                for (std::size_t i = 0; i < page.palette.size(); ++i)
                    EXPECT_EQ(
                        (Rgb{d.palette[i * 3], d.palette[i * 3 + 1], d.palette[i * 3 + 2]}),
                        page.palette[i]);
            }
            const std::size_t channels = depth.bits == 24 ? 3 : 1;
            // sample_of unpacks the PNG's rows, so each sample is compared with one byte of the
            // reduced page even at 1 and 4 bits.
            for (std::size_t y = 0; y < 16; ++y)
                for (std::size_t x = 0; x < d.width; ++x)
                    for (std::size_t c = 0; c < channels; ++c)
                        ASSERT_EQ(
                            sample_of(d, x, y, c),
                            page.pixels[y * page.row_bytes() + x * channels + c])
                            << x << "," << y;
            // Only 24-bit and 8-bit grey rows may choose a filter; every other depth must use None
            // on every row.
            const bool adaptive = depth.bits == 24 || (depth.bits == 8 && depth.grey);
            // Sorting and dropping duplicates leaves the set of filter types the rows used.
            std::vector<int> used = d.filters;
            std::sort(used.begin(), used.end());
            used.erase(std::unique(used.begin(), used.end()), used.end());
            if (!adaptive) {
                EXPECT_EQ(used, std::vector<int>{0});
            } else if (depth.bits == 24 && width >= 17) {
                EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 4}));
            }
        }
    }
}

} // namespace
