#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pixwell/image.h"

namespace pixwell {

// Little-endian fields collected in memory, for the headers of our own formats.
class ByteFields {
public:
    void
    u8(unsigned v)
    {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    void
    u16(unsigned v)
    {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void
    u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void
    i16(int v)
    {
        u16(static_cast<unsigned>(v) & 0xFFFF);
    }
    void
    i32(std::int32_t v)
    {
        u32(static_cast<std::uint32_t>(v));
    }
    int
    write_to(std::FILE* out) const
    {
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() ? 1 : 0;
    }

    std::vector<std::uint8_t> bytes;
};

// Resolution in pixels per metre, rounded.
std::int32_t pixels_per_metre(int dpi);

// Bytes of one device-independent bitmap row at the image's depth, padded to 4.
std::size_t dib_stride(const Image& image);

// Bytes of the rows as write_dib_rows writes them, in 64 bits so a caller can check what its
// format can hold.
std::uint64_t dib_bits_size(const Image& image);

// Compressions of a bitmap (biCompression): none, and the run-length forms of 8 and 4 bits.
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;

// The 40-byte BITMAPINFOHEADER (biHeight > 0: bottom-up rows) and, at 8 bits or fewer, the
// 2^bits colour table, padded with black.
void put_dib_header(
    ByteFields& out,
    const Image& image,
    int x_dpi,
    int y_dpi,
    std::uint32_t compression,
    std::uint32_t image_size);

// Size of what put_dib_header writes.
std::uint32_t dib_header_size(const Image& image);

// The uncompressed rows, bottom row first, each packed (BGR at 24 bits, most significant bits
// first below 8) and padded to 4 bytes.
int write_dib_rows(std::FILE* out, const Image& image);

} // namespace pixwell
