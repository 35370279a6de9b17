#include "engine/bmp_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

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

int
write_rows(
    std::FILE* file,
    const unsigned char* rgb,
    int width,
    int height,
    size_t stride,
    size_t row_size,
    const unsigned char* header,
    size_t header_size)
{
    if (std::fwrite(header, 1, header_size, file) != header_size) {
        return 0;
    }
    std::vector<unsigned char> row(row_size, 0);
    for (int y = height - 1; y >= 0; --y) {
        const unsigned char* from = rgb + stride * static_cast<size_t>(y);
        unsigned char* to = row.data();
        for (int x = 0; x < width; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
        if (std::fwrite(row.data(), 1, row_size, file) != row_size) {
            return 0;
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
    size_t stride,
    double x_dpi,
    double y_dpi)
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
    int written = write_rows(file, rgb, width, height, stride, row_size, header, sizeof header);
    if (written == 0) {
        std::fprintf(stderr, "xps: could not write %s\n", name.c_str());
    }
    return written;
}

} // namespace engine
