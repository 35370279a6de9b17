#include "engine/bmp_file.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace engine {

namespace {

constexpr uint32_t file_header_size = 14;
constexpr uint32_t info_header_size = 40;

void
put_u16(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void
put_u32(unsigned char* at, uint32_t value)
{
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

// A 32-bit word of four bytes in memory order, the first byte lowest, and back.
uint32_t
load_u32(const unsigned char* at)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
        static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void
store_u32(unsigned char* at, uint32_t value)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
        return;
    }
    put_u32(at, value);
}

// Byte `index` (from 0, memory order) of a word made by load_u32.
uint32_t
byte_of(uint32_t word, int index)
{
    return (word >> (8 * index)) & 0xFF;
}

// The bytes the rows of one block take at most: big enough that the stream passes each block
// straight to the file in few writes, small enough to stay in the processor's cache.
constexpr std::size_t block_target = std::size_t{256} << 10;

// Converts one RGB row into BGR followed by its zero padding, `row_size` bytes in all. Four
// pixels at a time go as three 32-bit words (R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3 in, B0 G0 R0
// B1 | G1 R1 B2 G2 | R2 B3 G3 R3 out), which takes half the time of a byte at a time.
void
convert_row(const unsigned char* from, int width, std::size_t row_size, unsigned char* to)
{
    unsigned char* end = to + row_size;
    int x = 0;
    for (; x + 4 <= width; x += 4, from += 12, to += 12) {
        uint32_t a = load_u32(from);
        uint32_t b = load_u32(from + 4);
        uint32_t c = load_u32(from + 8);
        store_u32(
            to, byte_of(a, 2) | byte_of(a, 1) << 8 | byte_of(a, 0) << 16 | byte_of(b, 1) << 24);
        store_u32(
            to + 4, byte_of(b, 0) | byte_of(a, 3) << 8 | byte_of(c, 0) << 16 | byte_of(b, 3) << 24);
        store_u32(
            to + 8, byte_of(b, 2) | byte_of(c, 3) << 8 | byte_of(c, 2) << 16 | byte_of(c, 1) << 24);
    }
    for (; x < width; ++x, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
    while (to < end) {
        *to++ = 0;
    }
}

// The header, then the rows bottom-up, converted a block of rows at a time into `block`.
int
write_rows(
    std::FILE* file,
    const unsigned char* rgb,
    int width,
    int height,
    std::size_t stride,
    std::size_t row_size,
    const unsigned char* header,
    std::size_t header_size,
    BmpWriteBlock& block)
{
    std::size_t rows_per_block = row_size < block_target ? block_target / row_size : 1;
    if (rows_per_block > static_cast<std::size_t>(height)) {
        rows_per_block = static_cast<std::size_t>(height);
    }
    std::size_t capacity = header_size + rows_per_block * row_size;
    if (block.size < capacity) {
        block.bytes.reset();
        block.size = 0;
        block.bytes.reset(new (std::nothrow) unsigned char[capacity]);
        if (block.bytes == nullptr) {
            return 0;
        }
        block.size = capacity;
    }
    unsigned char* data = block.bytes.get();
    // The header goes out with the first block.
    std::memcpy(data, header, header_size);
    std::size_t used = header_size;
    for (int y = height - 1; y >= 0; --y) {
        convert_row(rgb + stride * static_cast<std::size_t>(y), width, row_size, data + used);
        used += row_size;
        if (used + row_size > capacity || y == 0) {
            if (std::fwrite(data, 1, used, file) != used) {
                return 0;
            }
            used = 0;
        }
    }
    return 1;
}

} // namespace

int
pixels_per_metre(double dpi)
{
    double value = std::round(dpi / 0.0254);
    return value > 0 && value < 2147483647.0 ? static_cast<int>(value) : 0;
}

int
write_bmp_stream(
    std::FILE* file,
    const std::string& name,
    const unsigned char* rgb,
    int width,
    int height,
    std::size_t stride,
    double x_dpi,
    double y_dpi,
    BmpWriteBlock& block)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    size_t row_size = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    uint64_t image_size = static_cast<uint64_t>(row_size) * static_cast<uint64_t>(height);
    uint64_t file_size = file_header_size + info_header_size + image_size;
    if (file_size > 0xFFFFFFFFu) {
        std::fprintf(
            stderr, "xps: page of %dx%d pixels is too large for a BMP file\n", width, height);
        return 0;
    }
    unsigned char header[file_header_size + info_header_size] = {};
    header[0] = 'B';
    header[1] = 'M';
    put_u32(header + 2, static_cast<uint32_t>(file_size));
    put_u32(header + 10, file_header_size + info_header_size);
    unsigned char* info = header + file_header_size;
    put_u32(info, info_header_size);
    put_u32(info + 4, static_cast<uint32_t>(width));
    put_u32(info + 8, static_cast<uint32_t>(height)); // positive: bottom-up rows
    put_u16(info + 12, 1);                            // planes
    put_u16(info + 14, 24);                           // bits per pixel
    put_u32(info + 16, 0);                            // BI_RGB
    put_u32(info + 20, static_cast<uint32_t>(image_size));
    put_u32(info + 24, static_cast<uint32_t>(pixels_per_metre(x_dpi)));
    put_u32(info + 28, static_cast<uint32_t>(pixels_per_metre(y_dpi)));
    int written =
        write_rows(file, rgb, width, height, stride, row_size, header, sizeof header, block);
    if (written == 0) {
        std::fprintf(stderr, "xps: could not write %s\n", name.c_str());
    }
    return written;
}

} // namespace engine
