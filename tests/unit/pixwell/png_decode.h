/*
 * Decodes a PNG fully so tests can check a written file's structure and samples. decode walks the
 * chunks, checks each CRC, and records the IHDR, PLTE and pHYs fields. It requires the exact chunk
 * order, with PLTE only for colour type 3, inflates the joined IDAT data in one uncompress call,
 * and undoes each row's filter into Decoded::rows. sample_of then reads single samples from those
 * rows. Every check is a gtest assertion, and a fatal one returns from decode early, leaving d
 * partly filled.
 */
#pragma once

// A PNG reader of the tests' own: chunks and CRCs checked, IDAT inflated with zlib, rows
// unfiltered here. It shares no code with the writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace png_decode {

inline std::uint32_t
be32(const std::uint8_t* p)
{
    // PNG stores integers big-endian.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Decoded {
    std::uint32_t width = 0, height = 0;
    unsigned depth = 0, colour = 0;
    std::vector<std::uint8_t> palette, rows; // rows unfiltered, packed as in the file
    // One entry per row: the filter type the file used for it.
    std::vector<int> filters;
    std::uint32_t ppm_x = 0, ppm_y = 0;
};

inline int
paeth(int a, int b, int c)
{
    // Predicts from the neighbour closest to a + b - c, preferring a, then b, then c on ties: a =
    // 10, b = 20, c = 15 gives p = 15 and distances 5, 5, 0, so c.
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Parses and decodes the file; fails the test on any malformed part.
inline void
decode(const std::vector<std::uint8_t>& file, Decoded& d)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(file.size(), 8u);
    ASSERT_EQ(std::memcmp(file.data(), signature, 8), 0);
    std::vector<std::uint8_t> idat;
    std::vector<std::string> order;
    for (std::size_t at = 8; at < file.size();) {
        // 12 bytes surround each body: a 4-byte length, a 4-byte type and a 4-byte CRC.
        ASSERT_LE(at + 12, file.size());
        const std::uint32_t size = be32(&file[at]);
        ASSERT_LE(at + 12 + size, file.size());
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::uint8_t* body = &file[at + 8];
        // The CRC covers the type and body, not the length.
        const uLong crc = crc32(0, &file[at + 4], static_cast<uInt>(size + 4));
        ASSERT_EQ(crc, be32(body + size)) << type;
        // Consecutive chunks of one type count once, so several IDAT chunks match the single IDAT
        // in the expected order.
        if (order.empty() || order.back() != type)
            order.push_back(type);
        if (type == "IHDR") {
            d.width = be32(body);
            d.height = be32(body + 4);
            d.depth = body[8];
            d.colour = body[9];
            // Compression, filter and interlace methods must all be 0; the row logic below assumes
            // a non-interlaced image.
            EXPECT_EQ(body[10] | body[11] | body[12], 0);
        } else if (type == "PLTE") {
            d.palette.assign(body, body + size);
        } else if (type == "pHYs") {
            d.ppm_x = be32(body);
            d.ppm_y = be32(body + 4);
            // Unit 1 means the values are pixels per metre.
            EXPECT_EQ(body[8], 1);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), body, body + size);
        }
        at += 12 + size;
    }
    const std::vector<std::string> want_palette = {"IHDR", "PLTE", "pHYs", "IDAT", "IEND"};
    const std::vector<std::string> want_plain = {"IHDR", "pHYs", "IDAT", "IEND"};
    EXPECT_EQ(order, d.colour == 3 ? want_palette : want_plain);

    // Colour type 2 has three channels; any other type is read as one channel, a grey level or a
    // palette index.
    const unsigned channels = d.colour == 2 ? 3 : 1;
    // Bytes per row, rounded up: width 16 at depth 4 with one channel is 64 bits, so 8 bytes.
    const std::size_t bytes = (std::size_t{d.width} * channels * d.depth + 7) / 8;
    // Below 8 bits per pixel the filters look back one whole byte, hence the minimum of 1.
    const std::size_t bpp = std::max<std::size_t>(1, channels * d.depth / 8);
    // Each row is preceded by its filter type byte.
    std::vector<std::uint8_t> raw((bytes + 1) * d.height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    ASSERT_EQ(
        uncompress(raw.data(), &raw_size, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    // The inflated size must match exactly, so extra or short data fails.
    ASSERT_EQ(raw_size, raw.size());
    d.rows.assign(bytes * d.height, 0);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        const std::uint8_t* in = &raw[y * (bytes + 1)];
        std::uint8_t* out = &d.rows[y * bytes];
        // For the first row, the row above counts as all zeros.
        const std::uint8_t* up = y > 0 ? out - bytes : nullptr;
        d.filters.push_back(in[0]);
        for (std::size_t i = 0; i < bytes; ++i) {
            const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0;
            const int c = up && i >= bpp ? up[i - bpp] : 0;
            const int x = in[1 + i];
            // Filter types 0, 1, 2 and 4 are undone; any other byte, 3 included, fails the test.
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
inline int
sample_of(const Decoded& d, std::size_t x, std::size_t y, std::size_t channel)
{
    const unsigned channels = d.colour == 2 ? 3 : 1;
    const std::size_t bytes = (std::size_t{d.width} * channels * d.depth + 7) / 8;
    const std::uint8_t* row = &d.rows[y * bytes];
    if (d.depth == 8)
        return row[x * channels + channel];
    const std::size_t bit = x * d.depth;
    // Lower depths pack the leftmost pixel into the high bits: depth 4 at x = 3 gives bit 12, so
    // byte 1 shifted by 8 - 4 - 4 = 0, which is the low nibble.
    return row[bit / 8] >> (8 - d.depth - bit % 8) & ((1 << d.depth) - 1);
}

} // namespace png_decode
