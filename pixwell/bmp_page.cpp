/*
 * Reads one uncompressed 24-bit BMP page into an Image with positioned reads on a descriptor that
 * FdOwner closes on every return. Each header field, and the pixel area it implies, is checked
 * against the file's real size before any pixel read. Rows are then read in blocks of about
 * read_block bytes into a per-thread buffer. They are turned into top-row-first, unpadded RGB.
 * Every refusal goes through refuse, which notes the first reason for the thread and answers 0.
 */
#include "pixwell/bmp_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "pixwell/diagnostics.h"

namespace pixwell {

namespace {

// Pixel rows are read in blocks of about this many bytes (at least one row): a few reads a page
// instead of one a row, without a second copy of the page in memory.
constexpr std::uint64_t read_block = std::uint64_t{1} << 20;

struct FdOwner {
    int fd = -1;
    explicit FdOwner(int opened) :
        fd(opened)
    {
    }
    FdOwner(const FdOwner&) = delete;
    FdOwner& operator=(const FdOwner&) = delete;
    ~FdOwner()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Reads exactly `size` bytes at `offset`; 0 on an error or a short file.
int
read_at(int fd, unsigned char* into, std::size_t size, std::uint64_t offset)
{
    // pread leaves the file offset alone and may return fewer bytes than asked, so the loop
    // advances until every byte has arrived. A return of 0 means end of file and counts as
    // failure.
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return 0;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 1;
}

std::uint32_t
u32_at(const unsigned char* p)
{
    // The bytes are little-endian. For example, 36 00 00 00 gives 54.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t
u16_at(const unsigned char* p)
{
    // The bytes are promoted to int before the shift, so the high byte keeps its bits.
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
    FdOwner file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        return refuse(path, "cannot be opened");
    }
    struct stat info {};
    // Only a regular file's st_size is a byte count that the size checks below can rely on.
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return refuse(path, "is not a regular file");
    }
    const std::uint64_t file_size = static_cast<std::uint64_t>(info.st_size);

    // File header (14 bytes) and the info header's size field.
    unsigned char head[14 + 40];
    // The 54 bytes cover the file header and the first 40 bytes of the info header. A shorter file
    // is refused before any read.
    if (file_size < sizeof head || !read_at(file.fd, head, sizeof head, 0)) {
        return refuse(path, "is truncated");
    }
    if (head[0] != 'B' || head[1] != 'M') {
        return refuse(path, "is not a BMP file");
    }
    // The file header holds the declared size at offset 2 and the pixel offset at offset 10. The
    // info header's size follows at offset 14.
    const std::uint32_t declared_size = u32_at(head + 2);
    const std::uint32_t data_offset = u32_at(head + 10);
    const std::uint32_t header_size = u32_at(head + 14);
    // These sizes are the 40-byte header and its longer forms. All of them begin with the 40-byte
    // layout read here.
    if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
        header_size != 124) {
        return refuse(path, "has an unsupported info header");
    }
    const std::int32_t width = static_cast<std::int32_t>(u32_at(head + 18));
    const std::int32_t raw_height = static_cast<std::int32_t>(u32_at(head + 22));
    const std::uint16_t planes = u16_at(head + 26);
    const std::uint16_t bit_count = u16_at(head + 28);
    const std::uint32_t compression = u32_at(head + 30);
    if (planes != 1 || bit_count != 24 || compression != 0) {
        return refuse(path, "is not an uncompressed 24-bit BMP");
    }
    // INT32_MIN is refused because its magnitude cannot fit the int height stored in the page.
    if (width <= 0 || raw_height == 0 || raw_height == INT32_MIN) {
        return refuse(path, "has an empty or invalid size");
    }
    const bool top_down = raw_height < 0;
    const std::int64_t height = top_down ? -static_cast<std::int64_t>(raw_height) : raw_height;

    // Rows are padded to 4 bytes. For example, width 5 gives 15 bytes, and (15+3)&~3 gives 16.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
    // The product fits in 64 bits even at the largest width and height that pass the checks above.
    const std::uint64_t data_size = stride * static_cast<std::uint64_t>(height);
    // data_offset is checked against file_size first, so file_size - data_offset cannot wrap. The
    // subtraction also avoids the sum data_offset + data_size overflowing.
    if (data_offset < 14 + header_size || data_offset > file_size ||
        data_size > file_size - data_offset) {
        return refuse(path, "is truncated or its offsets are inconsistent");
    }
    // A declared size of 0 is accepted. Only a declared size larger than the file is refused.
    if (declared_size != 0 && declared_size > file_size) {
        return refuse(path, "is shorter than its header says");
    }

    // From here on, the page's fields are replaced even if a later block read fails.
    page.width = width;
    page.height = static_cast<int>(height);
    page.bits = 24;
    page.grey = false;
    page.palette.clear();
    page.pixels.clear();
    page.pixels.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    // For example, width 1000 gives stride 3000, so 1048576/3000 = 349 rows per block. A stride
    // above 1 MiB gives 0, which is raised to 1.
    const std::uint64_t rows_per_block = std::max<std::uint64_t>(1, read_block / stride);
    // Kept by the thread for its next pages, grown when a wider page comes.
    thread_local std::vector<unsigned char> block;
    // The buffer only grows, so one wide page keeps its size for later pages on the same thread.
    if (block.size() < rows_per_block * stride) {
        block.resize(static_cast<std::size_t>(rows_per_block * stride));
    }
    const std::size_t out_row = static_cast<std::size_t>(width) * 3;
    for (std::int64_t y = 0; y < height;) {
        const std::uint64_t rows =
            std::min<std::uint64_t>(rows_per_block, static_cast<std::uint64_t>(height - y));
        const std::uint64_t offset = data_offset + static_cast<std::uint64_t>(y) * stride;
        if (!read_at(file.fd, block.data(), static_cast<std::size_t>(rows * stride), offset)) {
            return refuse(path, "cannot be read");
        }
        for (std::uint64_t r = 0; r < rows; ++r, ++y) {
            // In bottom-up files the first stored row is the image's last. For example, with
            // height 3, y 0 lands in row 2.
            const std::int64_t target = top_down ? y : height - 1 - y;
            unsigned char* out = page.pixels.data() + static_cast<std::size_t>(target) * out_row;
            const unsigned char* in = block.data() + r * stride;
            for (std::int32_t x = 0; x < width; ++x, in += 3, out += 3) {
                // The file stores each pixel as blue, green, red. The image wants red, green,
                // blue.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
    }
    return 1;
}

} // namespace pixwell
