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

namespace {

using pixwell::Image;
using pixwell::Rgb;

// Bands that favour None (bytes near 0 and 255), Sub (horizontal ramps), Up (flat) and Paeth.
Rgb
mixed(int x, int y)
{
    const auto v = [](int n) { return static_cast<std::uint8_t>(n & 255); };
    switch ((y / 4) % 4) {
        case 0: {
            static const std::uint8_t near[] = {0, 1, 2, 255, 254};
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

std::uint32_t
be32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Decoded {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0;
    std::vector<std::uint8_t> palette, rows; // rows unfiltered, packed as in the file
    std::vector<int> filters;
    std::uint32_t ppm_x = 0, ppm_y = 0;
};

int
paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Parses and decodes the file; fails the test on any malformed part.
void
decode(const std::vector<std::uint8_t>& file, Decoded& d)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(file.size(), 8u);
    ASSERT_EQ(std::memcmp(file.data(), signature, 8), 0);
    std::vector<std::uint8_t> idat;
    std::vector<std::string> order;
    for (std::size_t at = 8; at < file.size();) {
        ASSERT_LE(at + 12, file.size());
        const std::uint32_t size = be32(&file[at]);
        ASSERT_LE(at + 12 + size, file.size());
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::uint8_t* body = &file[at + 8];
        const uLong crc = crc32(0, &file[at + 4], static_cast<uInt>(size + 4));
        ASSERT_EQ(crc, be32(body + size)) << type;
        if (order.empty() || order.back() != type)
            order.push_back(type);
        if (type == "IHDR") {
            d.width = be32(body);
            d.height = be32(body + 4);
            d.depth = body[8];
            d.colour = body[9];
            EXPECT_EQ(body[10] | body[11] | body[12], 0);
        } else if (type == "PLTE") {
            d.palette.assign(body, body + size);
        } else if (type == "pHYs") {
            d.ppm_x = be32(body);
            d.ppm_y = be32(body + 4);
            EXPECT_EQ(body[8], 1);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), body, body + size);
        }
        at += 12 + size;
    }
    const std::vector<std::string> want_palette = {"IHDR", "PLTE", "pHYs", "IDAT", "IEND"};
    const std::vector<std::string> want_plain = {"IHDR", "pHYs", "IDAT", "IEND"};
    EXPECT_EQ(order, d.colour == 3 ? want_palette : want_plain);

    const int channels = d.colour == 2 ? 3 : 1;
    const std::size_t bytes = (std::size_t{d.width} * channels * d.depth + 7) / 8;
    const std::size_t bpp = std::max<std::size_t>(1, channels * d.depth / 8);
    std::vector<std::uint8_t> raw((bytes + 1) * d.height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    ASSERT_EQ(
        uncompress(raw.data(), &raw_size, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    d.rows.assign(bytes * d.height, 0);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* in = &raw[y * (bytes + 1)];
        std::uint8_t* out = &d.rows[y * bytes];
        const std::uint8_t* up = y > 0 ? out - bytes : nullptr;
        d.filters.push_back(in[0]);
        for (std::size_t i = 0; i < bytes; ++i) {
            const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            const int x = in[1 + i];
            switch (in[0]) {
                case 0:
                    out[i] = static_cast<std::uint8_t>(x);
                    break;
                case 1:
                    out[i] = static_cast<std::uint8_t>(x + a);
                    break;
                case 2:
                    out[i] = static_cast<std::uint8_t>(x + b);
                    break;
                case 4:
                    out[i] = static_cast<std::uint8_t>(x + paeth(a, b, c));
                    break;
                default:
                    FAIL() << "filter " << int{in[0]};
            }
        }
    }
}

// The page's sample at (x, y) as the file holds it: an RGB byte, a grey level or an index.
int
sample_of(const Decoded& d, std::uint32_t x, std::uint32_t y, int channel)
{
    const int channels = d.colour == 2 ? 3 : 1;
    const std::size_t bytes = (std::size_t{d.width} * channels * d.depth + 7) / 8;
    const std::uint8_t* row = &d.rows[y * bytes];
    if (d.depth == 8)
        return row[x * channels + channel];
    const std::size_t bit = std::size_t{x} * d.depth;
    return row[bit / 8] >> (8 - d.depth - bit % 8) & ((1 << d.depth) - 1);
}

TEST(PngWriter, EveryDepthAndWidthReadsBackExactly)
{
    const struct {
        int bits;
        bool grey;
    } depths[] = {{24, false}, {8, true}, {8, false}, {4, true}, {4, false}, {1, true}};
    TempDir dir;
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
            ASSERT_EQ(std::fclose(out), 0);
            ASSERT_EQ(written, 1);
            std::ifstream in(path, std::ios::binary);
            const std::vector<std::uint8_t> file(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Decoded d;
            ASSERT_NO_FATAL_FAILURE(decode(file, d));
            EXPECT_EQ(d.width, static_cast<std::uint32_t>(width));
            EXPECT_EQ(d.height, 16u);
            EXPECT_EQ(d.depth, depth.bits == 24 ? 8 : depth.bits);
            EXPECT_EQ(d.colour, depth.bits == 24 ? 2 : depth.grey ? 0 : 3);
            EXPECT_EQ(d.ppm_x, 11811u);
            EXPECT_EQ(d.ppm_y, 3780u);
            if (d.colour == 3) {
                ASSERT_EQ(d.palette.size(), page.palette.size() * 3);
                for (std::size_t i = 0; i < page.palette.size(); ++i)
                    EXPECT_EQ(
                        (Rgb{d.palette[i * 3], d.palette[i * 3 + 1], d.palette[i * 3 + 2]}),
                        page.palette[i]);
            }
            const int channels = depth.bits == 24 ? 3 : 1;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(sample_of(d, x, y, c), page.row(y)[x * channels + c])
                            << x << "," << y;
            const bool adaptive = depth.bits == 24 || (depth.bits == 8 && depth.grey);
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
