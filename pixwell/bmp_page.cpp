#include "pixwell/bmp_page.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "pixwell/diagnostics.h"

namespace pixwell {

namespace {

using FileOwner = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::uint32_t
u32_at(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t
u16_at(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

int
refuse(const std::string& path, const char* why)
{
    note_failure("page " + path + ": " + why);
    return 0;
}

} // namespace

int
load_bmp_page(const std::string& path, Image& page)
{
    FileOwner file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return refuse(path, "cannot be opened");
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse(path, "is not a regular file");
    const std::uint64_t file_size = static_cast<std::uint64_t>(info.st_size);

    // File header (14 bytes) and the info header's size field.
    unsigned char head[14 + 40];
    if (file_size < sizeof head || std::fread(head, 1, sizeof head, file.get()) != sizeof head)
        return refuse(path, "is truncated");
    if (head[0] != 'B' || head[1] != 'M')
        return refuse(path, "is not a BMP file");
    const std::uint32_t declared_size = u32_at(head + 2);
    const std::uint32_t data_offset = u32_at(head + 10);
    const std::uint32_t header_size = u32_at(head + 14);
    if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
        header_size != 124)
        return refuse(path, "has an unsupported info header");
    const std::int32_t width = static_cast<std::int32_t>(u32_at(head + 18));
    const std::int32_t raw_height = static_cast<std::int32_t>(u32_at(head + 22));
    const std::uint16_t planes = u16_at(head + 26);
    const std::uint16_t bit_count = u16_at(head + 28);
    const std::uint32_t compression = u32_at(head + 30);
    if (planes != 1 || bit_count != 24 || compression != 0)
        return refuse(path, "is not an uncompressed 24-bit BMP");
    if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN)
        return refuse(path, "has an empty or invalid size");
    const bool top_down = raw_height < 0;
    const std::int64_t height = top_down ? -static_cast<std::int64_t>(raw_height) : raw_height;

    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
    const std::uint64_t data_size = stride * static_cast<std::uint64_t>(height);
    if (data_offset < 14 + header_size || data_offset > file_size ||
        data_size > file_size - data_offset)
        return refuse(path, "is truncated or its offsets are inconsistent");
    if (declared_size != 0 && declared_size > file_size)
        return refuse(path, "is shorter than its header says");
    if (std::fseek(file.get(), static_cast<long>(data_offset), SEEK_SET) != 0)
        return refuse(path, "cannot be read");

    page.width = width;
    page.height = static_cast<int>(height);
    page.bits = 24;
    page.grey = false;
    page.palette.clear();
    page.pixels.clear();
    page.pixels.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    std::vector<unsigned char> row(static_cast<std::size_t>(stride));
    const std::size_t out_row = static_cast<std::size_t>(width) * 3;
    for (std::int64_t y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), file.get()) != row.size())
            return refuse(path, "cannot be read");
        const std::int64_t target = top_down ? y : height - 1 - y;
        unsigned char* out = page.pixels.data() + static_cast<std::size_t>(target) * out_row;
        const unsigned char* in = row.data();
        for (std::int32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return 1;
}

} // namespace pixwell
