/*
 * Checks that load_bmp_page turns 24-bit uncompressed BMP files into a top-down, tightly packed
 * RGB Image and answers 0 for anything else. Each file is built by bmp_bytes from the pattern
 * function, written into a TempDir and loaded back. The refusal cases start from one good 5x3 file
 * and break a single header field or the length, through set32 or a resize. Pixels are compared
 * one by one against pattern, so a slip in row order, padding or channel order shows at its own
 * coordinate.
 */
#include "pixwell/bmp_page.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "page_files.h"

namespace {

using page_files::bmp_bytes;
using pixwell::Rgb;

// The casts wrap values at 256: x 13 gives 260, stored as 4, so wide test images repeat the
// pattern instead of overflowing.
Rgb
pattern(int x, int y)
{
    return Rgb{
        static_cast<std::uint8_t>(x * 20),
        static_cast<std::uint8_t>(y * 30),
        static_cast<std::uint8_t>(x + y)};
}

void
expect_pattern(const pixwell::Image& page, int width, int height)
{
    ASSERT_EQ(page.width, width);
    ASSERT_EQ(page.height, height);
    ASSERT_EQ(page.bits, 24);
    ASSERT_EQ(page.pixels.size(), static_cast<std::size_t>(width * height * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The loaded Image keeps rows top first with no padding, so pixel (x, y) starts at
            // (y*width+x)*3 whatever the file's row order; at width 5, pixel (2,1) starts at byte
            // 21.
            const std::uint8_t* p = page.pixels.data() + (y * width + x) * 3;
            ASSERT_EQ((Rgb{p[0], p[1], p[2]}), pattern(x, y)) << x << "," << y;
        }
}

TEST(BmpPage, ReadsTheLayoutsSaneWritersProduce)
{
    // Width 5 makes 15-byte rows padded to 16 in the file and width 4 makes 12 with no padding;
    // both must come back packed. The header field is the info header size written: 40, 108 or
    // 124.
    struct Case {
        const char* name;
        int width, height;
        bool top_down;
        std::uint32_t header;
    } cases[] = {
        {"bottom-up, rows padded", 5, 3, false, 40},
        {"top-down", 7, 4, true, 40},
        {"width a multiple of 4", 4, 2, false, 40},
        {"V4 header", 3, 3, false, 108},
        {"V5 header, top-down", 6, 2, true, 124},
        {"one pixel", 1, 1, false, 40},
        {"rows over several reads", 1001, 400, false, 40},
        {"rows over several reads, top-down", 1001, 400, true, 40},
        {"a row longer than one read", 400000, 3, false, 40},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "page.bmp";
        page_files::write_file(path, bmp_bytes(c.width, c.height, pattern, c.top_down, c.header));
        pixwell::Image page;
        ASSERT_EQ(pixwell::load_bmp_page(path, page), 1);
        expect_pattern(page, c.width, c.height);
    }
}

// Writes v little-endian, the byte order of BMP header fields: 0x7FFFFFFF at offset 18 becomes FF
// FF FF 7F.
void
set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(BmpPage, RefusesTruncatedOrInconsistentFiles)
{
    const std::vector<std::uint8_t> good = bmp_bytes(5, 3, pattern);
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    struct Case {
        const char* name;
        Edit edit;
    } cases[] = {
        {"last row cut short", [](auto& b) { b.resize(b.size() - 1); }},
        {"no pixel data", [](auto& b) { b.resize(54); }},
        {"header cut short", [](auto& b) { b.resize(30); }},
        {"empty file", [](auto& b) { b.clear(); }},
        {"wrong magic", [](auto& b) { b[0] = 'P'; }},
        {"32 bits per pixel", [](auto& b) { b[28] = 32; }},
        {"8 bits per pixel", [](auto& b) { b[28] = 8; }},
        {"RLE compressed", [](auto& b) { b[30] = 1; }},
        {"two planes", [](auto& b) { b[26] = 2; }},
        {"zero width", [](auto& b) { set32(b, 18, 0); }},
        {"negative width", [](auto& b) { set32(b, 18, static_cast<std::uint32_t>(-5)); }},
        {"zero height", [](auto& b) { set32(b, 22, 0); }},
        {"height past the data", [](auto& b) { set32(b, 22, 4); }},
        {"huge width", [](auto& b) { set32(b, 18, 0x7FFFFFFF); }},
        {"core header", [](auto& b) { set32(b, 14, 12); }},
        {"unknown header size", [](auto& b) { set32(b, 14, 64); }},
        {"data offset inside the header", [](auto& b) { set32(b, 10, 20); }},
        {"data offset past the end", [](auto& b) { set32(b, 10, 5000); }},
        {"declared size past the end", [](auto& b) { set32(b, 2, 5000); }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy of the good file, so exactly one fault is present per load.
        std::vector<std::uint8_t> bytes = good;
        c.edit(bytes);
        const std::string path = dir / "page.bmp";
        page_files::write_file(path, bytes);
        pixwell::Image page;
        EXPECT_EQ(pixwell::load_bmp_page(path, page), 0);
    }
}

TEST(BmpPage, RefusesWhatIsNotAFile)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.bmp");
    pixwell::Image page;
    EXPECT_EQ(pixwell::load_bmp_page(dir / "folder.bmp", page), 0);
    EXPECT_EQ(pixwell::load_bmp_page(dir / "absent.bmp", page), 0);
    // A directory, an absent file and an empty path each answer 0, the same as a malformed file.
    EXPECT_EQ(pixwell::load_bmp_page("", page), 0);
}

} // namespace
