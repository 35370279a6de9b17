/*
 * Builds test inputs byte by byte. bmp_bytes lays out a 24-bit BMP with a 14-byte file header, an
 * info header of header_size bytes, and bottom-up or top-down rows padded to four bytes, and
 * write_file puts those bytes on disk. rgb_image makes the same pixels as an in-memory
 * pixwell::Image, and folder_names gives a sorted listing for exact comparison.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pixwell/image.h"
#include "tests/unit/platform/temp_dir.h"

// Test pages: 24-bit BMP files built byte by byte.
namespace page_files {

using Pixel = std::function<pixwell::Rgb(int x, int y)>;

// Seven flat colours, for pages that fit any palette but the 1-bit one.
inline constexpr pixwell::Rgb seven_colours[] = {
    {255, 255, 255},
    {0, 0, 0},
    {200, 30, 30},
    {30, 160, 40},
    {20, 40, 200},
    {250, 220, 0},
    {85, 85, 85}};

inline void
put16(std::vector<std::uint8_t>& b, unsigned v)
{
    // Little-endian: low byte first.
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void
put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    // The low half goes first, so 0x12345678 comes out as 78 56 34 12.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline std::vector<std::uint8_t>
bmp_bytes(
    int width,
    int height,
    const Pixel& pixel,
    bool top_down = false,
    std::uint32_t header_size = 40)
{
    // Each row holds width * 3 bytes, rounded up to a multiple of 4: width 23 gives 69, rounded to
    // 72.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t data = stride * static_cast<std::uint32_t>(height);
    const std::uint32_t offset = 14 + header_size;
    std::vector<std::uint8_t> b = {'B', 'M'};
    put32(b, offset + data);
    put32(b, 0);
    put32(b, offset);
    put32(b, header_size);
    put32(b, static_cast<std::uint32_t>(width));
    // A negative height marks the rows as stored top-down; the cast keeps its two's-complement
    // bits.
    put32(b, static_cast<std::uint32_t>(top_down ? -height : height));
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);
    put32(b, data);
    // These are the horizontal and vertical resolution fields in pixels per metre.
    put32(b, 5906);
    put32(b, 5906);
    put32(b, 0);
    put32(b, 0);
    // The fields above fill 54 bytes; a larger header_size is padded with zeros up to the pixel
    // offset.
    b.resize(offset, 0);
    for (int row = 0; row < height; ++row) {
        // Bottom-up files store the last row first, so the first row written holds y = height - 1.
        const int y = top_down ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const pixwell::Rgb c = pixel(x, y);
            // BMP stores each pixel as blue, green, red.
            b.push_back(c.b);
            b.push_back(c.g);
            b.push_back(c.r);
        }
        // Pads the row with zeros to the stride: for width 23, 69 pixel bytes are followed by 3
        // zero bytes.
        b.resize(offset + stride * static_cast<std::uint32_t>(row + 1), 0);
    }
    return b;
}

inline void
write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An image of 24-bit pixels, as the reader produces it.
inline pixwell::Image
rgb_image(int width, int height, const Pixel& pixel)
{
    pixwell::Image image;
    image.width = width;
    image.height = height;
    image.bits = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const pixwell::Rgb c = pixel(x, y);
            // Unlike the file, pixels are stored red, green, blue with no row padding.
            image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
        }
    return image;
}

// The names in a folder, sorted.
inline std::vector<std::string>
folder_names(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    // Sorting removes any dependence on the order directory_iterator returns entries in.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace page_files
