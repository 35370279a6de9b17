// Every writer in the registry, at every depth it declares and under every compression code, run
// through the library's jobs and read back with decoders that share no code with the writers:
// zlib and our own unfiltering for PNG, libtiff, giflib and libjpeg, and readers of the tests'
// own for BMP, PCX and the bitmaps inside EMF and WMF. Lossless files must give back exactly the
// pixels the depth reduction makes; lossy ones come within a tolerance. The formats come from
// the registry, so a new writer is covered here without a new case.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

#include "page_files.h"
#include "pixwell/image_codes.h"
#include "pixwell/pixwell.h"
#include "pixwell/reduce.h"
#include "pixwell/writer_registry.h"
#include "png_decode.h"

namespace {
// The job's compression codes, named before libtiff's header defines macros of the same names.
constexpr std::int32_t first_compression = pixwell::COMPRESSION_NONE;
// The test tries every integer from first to last, so the codes are taken to run contiguously.
constexpr std::int32_t last_compression = pixwell::COMPRESSION_RLE;
} // namespace

#include <tiffio.h>

namespace {

using namespace pixwell;
using pixwell::Rgb;

// ---- What the job is asked for and what comes back ---------------------------------------------

constexpr int x_dpi = 300;
// The two resolutions differ, so a file that swaps its axes fails the checks.
constexpr int y_dpi = 96;

// pixels holds width x height colours, row by row.
struct Page {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // top row first
};

// format must match the writer's name; lossy is set for JPEG files and for TIFFs with
// JPEG-compressed pages, and switches expect_same to tolerances.
struct Decoded {
    const char* format = "";
    int bits = 0; // bits per pixel as the file stores them
    bool lossy = false;
    std::vector<Page> pages;
};

std::uint16_t
le16(const std::uint8_t* p)
{
    // Little-endian: the first byte is the low one.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t
le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

std::int32_t
sle32(const std::uint8_t* p)
{
    // Reinterprets the bits as signed, so a top-down DIB's negative height reads as negative.
    return static_cast<std::int32_t>(le32(p));
}

std::int16_t
sle16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(le16(p));
}

// A resolution in pixels per metre, as dots per inch.
int
dpi_of_ppm(double ppm)
{
    // Rounds to the nearest whole dpi: 11811 ppm x 0.0254 = 299.9994 gives 300, and 3780 x 0.0254
    // = 96.01 gives 96.
    return static_cast<int>(ppm * 0.0254 + 0.5);
}

// ---- Device-independent bitmaps (BMP, and the pictures inside EMF and WMF) ---------------------

// Reads a BITMAPINFOHEADER with its colour table at `info` (`info_size` bytes) and the rows at
// `data` (`data_size` bytes): uncompressed, RLE8 or RLE4.
void
decode_dib(
    const std::uint8_t* info,
    std::size_t info_size,
    const std::uint8_t* data,
    std::size_t data_size,
    Decoded& d)
{
    // Only a 40-byte BITMAPINFOHEADER is accepted, no larger variant.
    ASSERT_GE(info_size, 40u);
    ASSERT_EQ(le32(info), 40u);
    const std::int32_t width = sle32(info + 4), height = sle32(info + 8);
    ASSERT_GT(width, 0);
    ASSERT_NE(height, 0);
    EXPECT_EQ(le16(info + 12), 1); // planes
    const int bits = le16(info + 14);
    const std::uint32_t compression = le32(info + 16);
    EXPECT_EQ(dpi_of_ppm(sle32(info + 24)), x_dpi);
    EXPECT_EQ(dpi_of_ppm(sle32(info + 28)), y_dpi);
    ASSERT_TRUE(bits == 1 || bits == 4 || bits == 8 || bits == 24) << bits;
    std::vector<Rgb> table;
    if (bits <= 8) {
        // A biClrUsed of zero stands for a full table of 2^bits entries.
        const std::uint32_t used = le32(info + 32) ? le32(info + 32) : 1u << bits;
        ASSERT_LE(used, 1u << bits);
        // The info block must end right after the table: no extra fields or masks.
        ASSERT_EQ(info_size, 40 + 4 * used);
        for (std::uint32_t i = 0; i < used; ++i) {
            const std::uint8_t* q = info + 40 + 4 * i;
            // Table entries are stored blue, green, red, reserved.
            table.push_back(Rgb{q[2], q[1], q[0]});
        }
    } else {
        ASSERT_EQ(info_size, 40u);
    }
    // A positive height means the bottom row comes first in the file.
    const bool bottom_up = height > 0;
    const int h = bottom_up ? height : -height;
    // The sizes, positive as checked above, counted in bytes and pixels.
    const std::size_t columns = std::size_t(width), lines = std::size_t(h),
                      depth = std::size_t(bits);
    d.bits = bits;
    Page page{width, h, std::vector<Rgb>(columns * lines)};
    // Row `r` in file order is page row y.
    const auto row_of = [&](std::size_t r) { return bottom_up ? lines - 1 - r : r; };
    const auto colour = [&](std::size_t index) {
        EXPECT_LT(index, table.size());
        return index < table.size() ? table[index] : Rgb{};
    };
    if (compression == 0) {
        // Rows are padded to whole 32-bit words: 41 px at 4 bits are 164 bits, rounded up to 192,
        // so 24 bytes.
        const std::size_t stride = (columns * depth + 31) / 32 * 4;
        ASSERT_GE(data_size, stride * lines);
        for (std::size_t r = 0; r < lines; ++r) {
            const std::uint8_t* row = data + stride * r;
            Rgb* out = &page.pixels[row_of(r) * columns];
            for (std::size_t x = 0; x < columns; ++x) {
                if (bits == 24) {
                    out[x] = Rgb{row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
                } else {
                    const std::size_t bit = x * depth;
                    // The leftmost pixel sits in the high bits: at 4 bits, x = 0 shifts by 4 and x
                    // = 1 by 0, and the mask then keeps one index.
                    out[x] = colour(row[bit / 8] >> (8 - depth - bit % 8) & ((1u << bits) - 1));
                }
            }
        }
    } else {
        // Only RLE8 at 8 bits and RLE4 at 4 bits are accepted.
        ASSERT_TRUE((compression == 1 && bits == 8) || (compression == 2 && bits == 4))
            << "compression " << compression << " at " << bits << " bits";
        std::size_t x = 0, r = 0;
        bool ended = false;
        // Pixels past a row's end or past the last row are dropped but still counted, so the
        // end-of-line check sees the overrun.
        const auto put = [&](std::size_t index) {
            if (x < columns && r < lines)
                page.pixels[row_of(r) * columns + x] = colour(index);
            ++x;
        };
        std::size_t at = 0;
        while (!ended) {
            ASSERT_LE(at + 2, data_size) << "RLE data without an end";
            const std::size_t count = data[at], value = data[at + 1];
            at += 2;
            // Encoded run: count copies of one value; at 4 bits the byte's high and low nibbles
            // alternate.
            if (count > 0) {
                for (std::size_t i = 0; i < count; ++i)
                    put(bits == 8 ? value : (i % 2 ? value & 15 : value >> 4));
                continue;
            }
            // End of bitmap also closes a row, so the last row must end with it alone; an end of
            // line before it would leave x at 0 and r one past the height.
            if (value == 0 || value == 1) { // end of line, end of bitmap
                EXPECT_EQ(x, columns) << "row " << r;
                x = 0;
                ++r;
                ended = value == 1;
                continue;
            }
            ASSERT_NE(value, 2u) << "the writer uses no deltas";
            // Absolute run: value literal pixels, two per byte at 4 bits, so 5 pixels take 3
            // bytes.
            const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
            ASSERT_LE(at + bytes, data_size);
            for (std::size_t i = 0; i < value; ++i)
                put(bits == 8 ? data[at + i]
                              : (i % 2 ? data[at + i / 2] & 15 : data[at + i / 2] >> 4));
            // Literal bytes are padded to an even count: those 3 bytes advance at by 4.
            at += bytes + (bytes & 1);
        }
        EXPECT_EQ(r, lines);
        // The end-of-bitmap escape must be the last two bytes of the data.
        EXPECT_EQ(at, data_size);
        EXPECT_LE(x, columns);
    }
    d.pages.push_back(std::move(page));
}

void
decode_bmp(const std::vector<std::uint8_t>& file, Decoded& d)
{
    // A 14-byte file header followed by the 40-byte info header.
    ASSERT_GE(file.size(), 54u);
    // bfSize must equal the file's length.
    EXPECT_EQ(le32(&file[2]), file.size());
    const std::uint32_t offset = le32(&file[10]);
    ASSERT_LE(offset, file.size());
    ASSERT_GE(offset, 54u);
    const std::uint32_t image_size = le32(&file[34]);
    // biCompression sits at 30 and biSizeImage at 34, each 14 bytes past its place in the info
    // header.
    if (le32(&file[30]) != 0) { // compressed: the header states the data's size
        EXPECT_EQ(image_size, file.size() - offset);
    }
    // Everything between the file header and the pixel offset goes in as header and table, so the
    // table must end exactly where the pixels start.
    decode_dib(&file[14], offset - 14, &file[offset], file.size() - offset, d);
}

// EMF: the header, one EMR_STRETCHDIBITS drawing the whole page, the end record.
void
decode_emf(const std::vector<std::uint8_t>& file, Decoded& d)
{
    ASSERT_GE(file.size(), 108u);
    const std::uint8_t* head = file.data();
    // The header's nSize must say 108.
    ASSERT_EQ(le32(head + 4), 108u);
    EXPECT_EQ(le32(head + 44), 0x10000u); // version
    EXPECT_EQ(le32(head + 48), file.size());
    std::vector<std::uint32_t> types;
    const std::uint8_t* stretch = nullptr;
    // Walks the records by their size fields; each size must be a multiple of 4, at least 8, and
    // stay within the file.
    for (std::size_t at = 0; at < file.size();) {
        ASSERT_LE(at + 8, file.size());
        const std::uint32_t size = le32(&file[at + 4]);
        ASSERT_EQ(size % 4, 0u);
        ASSERT_GE(size, 8u);
        ASSERT_LE(at + size, file.size());
        types.push_back(le32(&file[at]));
        // Record 81 carries the bitmap; its info block and bits are found by offsets counted from
        // the record's start.
        if (types.back() == 81) {
            ASSERT_GE(size, 80u);
            stretch = &file[at];
            const std::uint32_t off_bmi = le32(stretch + 48), bmi = le32(stretch + 52);
            const std::uint32_t off_bits = le32(stretch + 56), bits = le32(stretch + 60);
            ASSERT_LE(off_bmi + bmi, size);
            ASSERT_LE(off_bits + bits, size);
            ASSERT_NO_FATAL_FAILURE(
                decode_dib(stretch + off_bmi, bmi, stretch + off_bits, bits, d));
        }
        // Record 14 ends the file: 20 bytes, the last four repeating the size.
        if (types.back() == 14) {
            EXPECT_EQ(size, 20u);
            EXPECT_EQ(le32(&file[at + size - 4]), size); // nSizeLast
        }
        at += size;
    }
    EXPECT_EQ(types, (std::vector<std::uint32_t>{1, 81, 14}));
    // nRecords must count all three records.
    EXPECT_EQ(le32(head + 52), types.size());
    ASSERT_NE(stretch, nullptr);
    const Page& page = d.pages.at(0);
    const std::int32_t w = page.width, h = page.height;
    // Rounds pixels x units / dpi to the nearest unit: 41 px at 300 dpi in 0.01 mm are (104140 +
    // 150) / 300 = 347.
    const auto scaled = [](int pixels, int units, int dpi) {
        return static_cast<std::int32_t>((std::int64_t{pixels} * units + dpi / 2) / dpi);
    };
    // Both the header's and the record's bounds are inclusive pixel rectangles starting at 0,0,
    // hence the - 1.
    for (const std::uint8_t* bounds : {head + 8, stretch + 8}) {
        EXPECT_EQ(sle32(bounds), 0);
        EXPECT_EQ(sle32(bounds + 4), 0);
        EXPECT_EQ(sle32(bounds + 8), w - 1);
        EXPECT_EQ(sle32(bounds + 12), h - 1);
    }
    EXPECT_EQ(sle32(head + 32), scaled(w, 2540, x_dpi) - 1); // frame, 0.01 mm
    EXPECT_EQ(sle32(head + 36), scaled(h, 2540, y_dpi) - 1);
    EXPECT_EQ(sle32(head + 72), w); // device
    EXPECT_EQ(sle32(head + 76), h);
    EXPECT_GT(sle32(head + 80), 0); // millimetres
    EXPECT_GT(sle32(head + 84), 0);
    EXPECT_EQ(sle32(stretch + 40), w); // source extent
    EXPECT_EQ(sle32(stretch + 44), h);
    // The destination extent equals the source's, so the bitmap is drawn unscaled.
    EXPECT_EQ(sle32(stretch + 72), w); // destination extent
    EXPECT_EQ(sle32(stretch + 76), h);
    EXPECT_EQ(le32(stretch + 68), 0x00CC0020u); // SRCCOPY
}

// WMF: the placeable header, the metafile header, window origin and extent, one META_STRETCHDIB
// and the end record. Logical units are pixels; the frame's height follows the resolutions.
void
decode_wmf(const std::vector<std::uint8_t>& file, Decoded& d)
{
    ASSERT_GE(file.size(), 40u);
    const std::uint8_t* p = file.data();
    unsigned checksum = 0;
    // The placeable header's checksum is the XOR of its first ten 16-bit words.
    for (int i = 0; i < 20; i += 2)
        checksum ^= le16(p + i);
    EXPECT_EQ(le16(p + 20), checksum);
    EXPECT_EQ(le16(p + 14), x_dpi); // units per inch
    const std::uint8_t* head = p + 22;
    EXPECT_EQ(le16(head), 1); // in memory
    EXPECT_EQ(le16(head + 2), 9);
    // mtSize counts 16-bit words from the metafile header to the end of the file.
    EXPECT_EQ(le32(head + 6) * 2, file.size() - 22);
    std::vector<unsigned> functions;
    // Starts at the header's 9 words, so mtMaxRecord at head + 12 must be the larger of that and
    // every record's size.
    std::uint32_t largest = 9;
    const std::uint8_t* stretch = nullptr;
    const std::uint8_t* extent = nullptr;
    // Records follow the 40 bytes of headers; each starts with its size in 16-bit words and holds
    // its function number at byte 4.
    for (std::size_t at = 40; at < file.size();) {
        ASSERT_LE(at + 6, file.size());
        const std::size_t size = std::size_t{le32(&file[at])} * 2;
        ASSERT_GE(size, 6u);
        ASSERT_LE(at + size, file.size());
        largest = std::max(largest, le32(&file[at]));
        functions.push_back(le16(&file[at + 4]));
        if (functions.back() == 0x020C)
            extent = &file[at];
        if (functions.back() == 0x0F43) {
            // The DIB starts 28 bytes into the record, after the record header and the fixed
            // parameters.
            ASSERT_GE(size, 28u + 40u);
            stretch = &file[at];
            const std::uint8_t* dib = stretch + 28;
            const int bits = le16(dib + 14);
            // The table is sized as a full 2^bits entries, so decode_dib's size check passes only
            // when biClrUsed is zero or that full count.
            const std::size_t info = 40 + (bits <= 8 ? 4u << bits : 0u);
            ASSERT_LE(28 + info, size);
            ASSERT_NO_FATAL_FAILURE(decode_dib(dib, info, dib + info, size - 28 - info, d));
        }
        at += size;
    }
    // Window origin, window extent, the bitmap and the end record, in that order and nothing else.
    EXPECT_EQ(functions, (std::vector<unsigned>{0x020B, 0x020C, 0x0F43, 0}));
    EXPECT_EQ(le32(head + 12), largest);
    ASSERT_NE(stretch, nullptr);
    ASSERT_NE(extent, nullptr);
    const Page& page = d.pages.at(0);
    // Logical units are pixels at x_dpi, so the height is scaled by 300 / 96 and rounded: 23 rows
    // give (6900 + 48) / 96 = 72.
    const int frame_height = (page.height * x_dpi + y_dpi / 2) / y_dpi;
    EXPECT_EQ(sle16(p + 10), page.width); // bounding box
    EXPECT_EQ(sle16(p + 12), frame_height);
    // The extent's parameters are stored height before width, and so are the bitmap record's.
    EXPECT_EQ(sle16(extent + 6), frame_height);
    EXPECT_EQ(sle16(extent + 8), page.width);
    EXPECT_EQ(sle16(stretch + 12), page.height); // source
    EXPECT_EQ(sle16(stretch + 14), page.width);
    // The destination is frame_height tall, so the bitmap is stretched vertically to the frame.
    EXPECT_EQ(sle16(stretch + 20), frame_height); // destination
    EXPECT_EQ(sle16(stretch + 22), page.width);
}

// ---- PCX
// -----------------------------------------------------------------------------------------

void
decode_pcx(const std::vector<std::uint8_t>& file, Decoded& d)
{
    // A 128-byte header precedes the scan lines.
    ASSERT_GE(file.size(), 128u);
    const std::uint8_t* h = file.data();
    EXPECT_EQ(h[1], 5);
    ASSERT_EQ(h[2], 1); // RLE
    // Bits per plane sit at byte 3 and planes at 65; the window at bytes 4..11 is inclusive, hence
    // the + 1.
    const int bits = h[3], planes = h[65];
    const int width = le16(h + 8) - le16(h + 4) + 1, height = le16(h + 10) - le16(h + 6) + 1;
    // Bytes per plane for each scan line, which may exceed what the pixels need.
    const std::size_t line = le16(h + 66);
    // The sizes counted in bytes and pixels.
    const std::size_t columns = std::size_t(width), lines = std::size_t(height);
    const std::size_t depth = std::size_t(bits), layers = std::size_t(planes);
    EXPECT_EQ(le16(h + 12), x_dpi);
    EXPECT_EQ(le16(h + 14), y_dpi);
    EXPECT_EQ(line % 2, 0u);
    ASSERT_GE(line * 8, columns * depth);
    d.bits = bits * planes;
    std::vector<Rgb> table;
    std::size_t end = file.size();
    // At 8 bits the palette trails the data: a 0x0C marker and 256 RGB triplets make 769 bytes,
    // and the scan lines must stop at the marker.
    if (d.bits == 8) {
        ASSERT_GE(file.size(), 128u + 769u);
        end = file.size() - 769;
        ASSERT_EQ(file[end], 0x0C);
        for (std::size_t i = 0; i < 256; ++i)
            table.push_back(
                Rgb{file[end + 1 + i * 3], file[end + 2 + i * 3], file[end + 3 + i * 3]});
    } else if (d.bits == 1) {
        // One-bit pages get black and white with no stored palette.
        table = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    } else if (d.bits == 4) {
        // Four-bit pages read the 16-entry palette held in the header from byte 16.
        for (int i = 0; i < 16; ++i)
            table.push_back(Rgb{h[16 + i * 3], h[17 + i * 3], h[18 + i * 3]});
    } else {
        ASSERT_EQ(d.bits, 24);
    }
    // Eight bits over one or three planes, or one bit over one or four planes.
    ASSERT_TRUE(
        (bits == 8 && (planes == 1 || planes == 3)) || (bits == 1 && (planes == 1 || planes == 4)));
    // Each scan line decodes to `planes` runs of `line` bytes; a run may not cross a line.
    Page page{width, height, std::vector<Rgb>(columns * lines)};
    std::vector<std::uint8_t> scan(line * layers);
    std::size_t at = 128;
    for (std::size_t y = 0; y < lines; ++y) {
        // A byte of 0xC0 or above gives a count in its low six bits and takes the next byte as the
        // value; any other byte stands for itself once.
        for (std::size_t filled = 0; filled < scan.size();) {
            ASSERT_LT(at, end);
            std::size_t run = 1;
            std::uint8_t value = file[at++];
            if (value >= 0xC0) {
                run = value & 0x3F;
                ASSERT_LT(at, end);
                value = file[at++];
            }
            ASSERT_LE(filled + run, scan.size()) << "a run crosses the scan line";
            std::memset(&scan[filled], value, run);
            filled += run;
        }
        for (std::size_t x = 0; x < columns; ++x) {
            Rgb& out = page.pixels[y * columns + x];
            if (d.bits == 24) {
                // Three planes of line bytes each, in red, green, blue order.
                out = Rgb{scan[x], scan[line + x], scan[2 * line + x]};
            } else if (d.bits == 8) {
                out = table[scan[x]];
            } else {
                std::size_t index = 0;
                for (std::size_t k = 0; k < layers; ++k)
                    index |= (scan[k * line + x / 8] >> (7 - x % 8) & 1u) << k;
                out = table[index];
            }
        }
    }
    // The scan lines must end exactly at the palette marker, or at the file's end when there is
    // none.
    EXPECT_EQ(at, end);
    d.pages.push_back(std::move(page));
}

// ---- PNG, TIFF, GIF and JPEG, through their own decoders ----------------------------------------

void
decode_png(const std::vector<std::uint8_t>& file, Decoded& d)
{
    png_decode::Decoded png;
    ASSERT_NO_FATAL_FAILURE(png_decode::decode(file, png));
    EXPECT_EQ(dpi_of_ppm(png.ppm_x), x_dpi);
    EXPECT_EQ(dpi_of_ppm(png.ppm_y), y_dpi);
    // Truecolour counts as 24 bits; the other colour types report their bit depth.
    d.bits = png.colour == 2 ? 24 : int(png.depth);
    Page page{int(png.width), int(png.height), {}};
    // Grey samples are spread to 0..255 through top: at 4 bits 1 becomes 17 and 15 becomes 255; at
    // 1 bit the values are 0 and 255.
    const int top = (1 << png.depth) - 1;
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x) {
            const int v = png_decode::sample_of(png, x, y, 0);
            if (png.colour == 2) {
                page.pixels.push_back(
                    Rgb{std::uint8_t(v),
                        std::uint8_t(png_decode::sample_of(png, x, y, 1)),
                        std::uint8_t(png_decode::sample_of(png, x, y, 2))});
            } else if (png.colour == 0) {
                const auto level = std::uint8_t(v * 255 / top);
                page.pixels.push_back(Rgb{level, level, level});
            } else {
                ASSERT_EQ(png.colour, 3);
                const std::size_t entry = std::size_t(v) * 3;
                // Each index needs three PLTE bytes inside the palette.
                ASSERT_LT(entry + 2, png.palette.size());
                page.pixels.push_back(
                    Rgb{png.palette[entry], png.palette[entry + 1], png.palette[entry + 2]});
            }
        }
    d.pages.push_back(std::move(page));
}

void
decode_tiff(const std::string& path, Decoded& d)
{
    // TIFFClose runs both when the reads finish and when an assertion returns early.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
    ASSERT_TRUE(tif);
    // One pass per directory, so a multi-page file yields one Page for each page.
    do {
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 0, samples = 1, compression = 0, unit = 0;
        float xres = 0, yres = 0;
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width));
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height));
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres));
        ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres));
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        EXPECT_EQ(unit, RESUNIT_INCH);
        EXPECT_EQ(xres, float(x_dpi));
        EXPECT_EQ(yres, float(y_dpi));
        // Every later page must repeat the first page's bits.
        if (!d.pages.empty()) {
            EXPECT_EQ(d.bits, bits * samples) << "pages of one depth";
        }
        d.bits = bits * samples;
        // Any JPEG-compressed page marks the whole file lossy.
        d.lossy = d.lossy || compression == COMPRESSION_JPEG;
        std::vector<std::uint32_t> raster(std::size_t{width} * height);
        // libtiff converts the page to packed RGBA with the top row first; the final 1 makes it
        // stop at the first error.
        ASSERT_EQ(
            TIFFReadRGBAImageOriented(
                tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1),
            1);
        Page page{int(width), int(height), {}};
        for (const std::uint32_t v : raster)
            page.pixels.push_back(Rgb{
                std::uint8_t(TIFFGetR(v)), std::uint8_t(TIFFGetG(v)), std::uint8_t(TIFFGetB(v))});
        d.pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tif.get()));
}

void
decode_gif(const std::string& path, Decoded& d)
{
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
        DGifOpenFileName(path.c_str(), &error), [](GifFileType* g) {
            int ignored = 0;
            DGifCloseFile(g, &ignored);
        });
    ASSERT_TRUE(gif) << GifErrorString(error);
    // DGifSlurp reads the whole file, every image, into SavedImages.
    ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK) << GifErrorString(gif->Error);
    ASSERT_EQ(gif->ImageCount, 1);
    const SavedImage& image = gif->SavedImages[0];
    // A local colour map takes precedence over the global one.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    ASSERT_NE(map, nullptr);
    // Exactly one frame, covering the whole screen and not interlaced, so RasterBits maps onto the
    // page row by row.
    EXPECT_FALSE(image.ImageDesc.Interlace);
    EXPECT_EQ(image.ImageDesc.Width, gif->SWidth);
    EXPECT_EQ(image.ImageDesc.Height, gif->SHeight);
    // The depth reported is the colour map's bits per pixel.
    d.bits = map->BitsPerPixel;
    Page page{image.ImageDesc.Width, image.ImageDesc.Height, {}};
    for (int i = 0; i < page.width * page.height; ++i) {
        const int index = image.RasterBits[i];
        ASSERT_LT(index, map->ColorCount);
        const GifColorType c = map->Colors[index];
        page.pixels.push_back(Rgb{c.Red, c.Green, c.Blue});
    }
    d.pages.push_back(std::move(page));
}

// Keeps libjpeg's state, the jump target and the error text together so the error handler can
// reach them through client_data. Copies are deleted, and the destructor frees libjpeg's state
// exactly once.
struct JpegReader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    std::vector<std::uint8_t> samples;
    JpegReader() = default;
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
    ~JpegReader()
    {
        // Runs on every path out of decode_jpeg, including after an error's longjmp.
        jpeg_destroy_decompress(&info);
    }
};

// The one frame with setjmp: no object with a destructor lives here.
int
read_jpeg(JpegReader& r, const std::vector<std::uint8_t>& file)
{
    r.info.err = jpeg_std_error(&r.manager);
    r.info.client_data = &r;
    // A lambda without captures converts to the plain function pointer libjpeg expects; it formats
    // the message into the reader and jumps back to the setjmp below instead of exiting.
    r.manager.error_exit = [](j_common_ptr info) {
        auto* reader = static_cast<JpegReader*>(info->client_data);
        (*info->err->format_message)(info, reader->message);
        std::longjmp(reader->jump, 1);
    };
    jpeg_create_decompress(&r.info);
    // The first pass answers 0 from setjmp and goes on; a libjpeg error longjmps back here, and
    // read_jpeg answers 0 with the text in r.message.
    if (setjmp(r.jump))
        return 0;
    jpeg_mem_src(&r.info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&r.info, TRUE);
    // Three components decode as RGB, any other count as one grey channel.
    r.info.out_color_space = r.info.num_components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&r.info);
    const std::size_t stride =
        std::size_t{r.info.output_width} * std::size_t(r.info.output_components);
    r.samples.resize(stride * r.info.output_height);
    while (r.info.output_scanline < r.info.output_height) {
        // Each call reads one line into its place and advances output_scanline.
        JSAMPROW row = &r.samples[r.info.output_scanline * stride];
        jpeg_read_scanlines(&r.info, &row, 1);
    }
    jpeg_finish_decompress(&r.info);
    return 1;
}

void
decode_jpeg(const std::vector<std::uint8_t>& file, Decoded& d)
{
    JpegReader r;
    ASSERT_EQ(read_jpeg(r, file), 1) << r.message;
    EXPECT_EQ(r.info.density_unit, 1); // dots per inch
    EXPECT_EQ(r.info.X_density, x_dpi);
    EXPECT_EQ(r.info.Y_density, y_dpi);
    const std::size_t channels = std::size_t(r.info.output_components);
    // Eight bits per channel: 24 for colour, 8 for grey.
    d.bits = r.info.output_components * 8;
    d.lossy = true;
    Page page{int(r.info.output_width), int(r.info.output_height), {}};
    for (std::size_t i = 0; i < r.samples.size(); i += channels) {
        const std::uint8_t* s = &r.samples[i];
        // Grey samples are repeated into all three channels.
        page.pixels.push_back(channels == 3 ? Rgb{s[0], s[1], s[2]} : Rgb{s[0], s[0], s[0]});
    }
    d.pages.push_back(std::move(page));
}

// Reads the file with the decoder its signature names.
void
decode_file(const std::string& path, Decoded& d)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every signature below fits within the first 8 bytes except EMF's, which checks its own
    // length.
    ASSERT_GE(file.size(), 8u);
    const auto starts = [&](const char* magic) {
        return std::memcmp(file.data(), magic, std::strlen(magic)) == 0;
    };
    if (starts("\x89PNG")) {
        d.format = "PNG";
        decode_png(file, d);
    } else if (starts("II*") || starts("MM")) {
        d.format = "TIFF";
        decode_tiff(path, d);
    } else if (starts("GIF8")) {
        d.format = "GIF";
        decode_gif(path, d);
    } else if (starts("\xFF\xD8\xFF")) {
        d.format = "JPEG";
        decode_jpeg(file, d);
    } else if (starts("BM")) {
        d.format = "BMP";
        decode_bmp(file, d);
    } else if (file[0] == 10) {
        d.format = "PCX";
        decode_pcx(file, d);
    } else if (le32(file.data()) == 1 && file.size() >= 44 && le32(&file[40]) == 0x464D4520u) {
        d.format = "EMF";
        decode_emf(file, d);
    } else if (le32(file.data()) == 0x9AC6CDD7u) {
        d.format = "WMF";
        decode_wmf(file, d);
    } else {
        FAIL() << "no decoder knows the file's signature";
    }
}

// ---- The pages and the jobs
// ----------------------------------------------------------------------

// Seven flat colours in blocks: fits every palette but the 1-bit one exactly.
Rgb
few_colours(int x, int y)
{
    // Blocks 6 px wide and 5 rows high step diagonally through the seven colours.
    return page_files::seven_colours[(x / 6 + y / 5) % 7];
}

// A smooth gradient with a little texture: far more colours than a palette holds.
Rgb
photo(int x, int y)
{
    // At 37 x 23 no channel wraps: red peaks at 216, green at 202, blue at 144.
    return Rgb{
        std::uint8_t(x * 6),
        std::uint8_t(y * 9 + (x * 7 + y * 3) % 5),
        std::uint8_t(40 + (x + y) * 9 / 5)};
}

// Odd widths: 1- and 4-bit rows end inside a byte, and PCX pads one of them to an even length.
struct Source {
    int width, height;
    page_files::Pixel pixel;
    bool flat; // saturated blocks: a lossy format blurs their colour
};
// Source 0 is the flat page and source 1 the photo; the run orders below name them by these
// indices.
const Source sources[] = {{41, 29, few_colours, true}, {37, 23, photo, false}};

// The pixels a page should come back as: the source brought to the job's depth.
Page
expected_page(const Source& source, int bits, bool grey)
{
    pixwell::Image image = page_files::rgb_image(source.width, source.height, source.pixel);
    // The same reduction the job applies, here to the same pixels that SetUp wrote into the BMP
    // the job reads.
    EXPECT_EQ(pixwell::reduce_image(image, bits, grey), 1);
    Page page{image.width, image.height, {}};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Reduced pages hold three bytes per pixel at 24 bits and one palette index otherwise.
            const std::uint8_t* p = image.row(y) + (bits == 24 ? x * 3 : x);
            page.pixels.push_back(bits == 24 ? Rgb{p[0], p[1], p[2]} : image.palette.at(*p));
        }
    return page;
}

void
expect_same(const Page& got, const Page& want, bool lossy, bool flat)
{
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    if (!lossy) {
        const std::size_t columns = std::size_t(want.width);
        for (std::size_t i = 0; i < want.pixels.size(); ++i)
            ASSERT_EQ(got.pixels[i], want.pixels[i])
                << "pixel " << i % columns << "," << i / columns;
        return;
    }
    // Lossy: the brightness comes close everywhere; the colour of flat saturated blocks bleeds
    // at their edges (chroma subsampling).
    double colour = 0, brightness = 0;
    for (std::size_t i = 0; i < want.pixels.size(); ++i) {
        const Rgb a = got.pixels[i], b = want.pixels[i];
        // The channels promote to int, so each difference keeps its sign until abs.
        colour += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        brightness += std::abs(pixwell::luma_of(a.r, a.g, a.b) - pixwell::luma_of(b.r, b.g, b.b));
    }
    const double count = static_cast<double>(want.pixels.size());
    // The mean luma error must stay below 4 and the mean per-channel error below 3, or below 20 on
    // the flat page.
    EXPECT_LT(brightness / count, 4);
    EXPECT_LT(colour / (3 * count), flat ? 20 : 3);
}

struct Depth {
    int bits;
    bool grey;
};
// 1-bit colour is asked for too, which the reduction turns grey; 4 and 8 bits come in both grey
// and palette forms.
const Depth depths[] = {{1, false}, {4, false}, {4, true}, {8, false}, {8, true}, {24, false}};

// The format codes the registry knows.
std::vector<std::int32_t>
registered_formats()
{
    std::vector<std::int32_t> found;
    // Probes every code from -16 to 255 and keeps those that have a writer.
    for (std::int32_t code = -16; code < 256; ++code)
        if (pixwell::lookup_writer(code) != nullptr)
            found.push_back(code);
    return found;
}

// Parameterised by format code: SetUp writes the source pages into the test's own TempDir, and
// save runs one job over them.
class RegistryRoundTrip : public testing::TestWithParam<std::int32_t> {
protected:
    void
    SetUp() override
    {
        // Each source is written once as page0.bmp or page1.bmp, so pages[i] is the path of source
        // i.
        for (std::size_t i = 0; i < std::size(sources); ++i) {
            pages.push_back(dir / ("page" + std::to_string(i) + ".bmp"));
            page_files::write_file(
                pages.back(),
                page_files::bmp_bytes(sources[i].width, sources[i].height, sources[i].pixel));
        }
    }

    // Runs one job over the pages in `order`; answers img_save's result.
    int
    save(
        int bits,
        bool grey,
        std::int32_t compression,
        bool multipage,
        const std::vector<std::size_t>& order,
        const std::string& out)
    {
        const std::int32_t job = img_create();
        EXPECT_GT(job, 0);
        // Every option must be accepted; a refusal is reported with its id and value.
        const auto set = [&](std::int32_t id, std::int32_t value) {
            EXPECT_EQ(img_set_option(job, id, nullptr, value, 0), 1) << id << " = " << value;
        };
        set(IMG_OPT_FORMAT, GetParam());
        set(IMG_OPT_BITS, bits);
        set(IMG_OPT_BITS_VARIANT, grey ? 1 : 0);
        set(IMG_OPT_X_DPI, x_dpi);
        set(IMG_OPT_Y_DPI, y_dpi);
        set(IMG_OPT_QUALITY, 90);
        set(IMG_OPT_MULTIPAGE, multipage ? 1 : 0);
        // A compression of -1 leaves the option unset, so the writer's default is covered as well.
        if (compression >= 0)
            set(IMG_OPT_COMPRESSION, compression);
        EXPECT_EQ(
            img_set_option(
                job, multipage ? IMG_OPT_MULTIPAGE_FILE : IMG_OPT_OUTPUT_FILE, out.c_str(), 0, 0),
            1);
        for (std::size_t index : order)
            EXPECT_EQ(img_add_page(job, pages[index].c_str()), 1);
        const int saved = img_save(job);
        // The job is released whatever the save answered.
        EXPECT_EQ(img_release(job), 1);
        return saved;
    }

    TempDir dir;
    std::vector<std::string> pages;
};

TEST_P(RegistryRoundTrip, EveryDepthAndCompressionReadsBack)
{
    const pixwell::ImageWriter* writer = pixwell::lookup_writer(GetParam());
    ASSERT_NE(writer, nullptr);
    const std::string out = dir / "out";
    // Unset, then every code the job accepts; a writer ignores those it has no use for.
    std::vector<std::int32_t> compressions = {-1};
    for (std::int32_t c = first_compression; c <= last_compression; ++c)
        compressions.push_back(c);
    // A one-page job writes its first page only; a multi-page one writes them all, in order, or
    // fails when the format holds one page.
    const std::vector<std::pair<bool, std::vector<std::size_t>>> runs = {
        {false, {0, 1}}, {false, {1, 0}}, {true, {1, 0, 1}}};
    int written = 0;
    for (const Depth& depth : depths) {
        // Whether the writer lists this depth; if it does not, the save must be refused.
        const bool declared = (writer->depths & pixwell::depth_flag(depth.bits, depth.grey)) != 0;
        for (const std::int32_t compression : compressions)
            for (const auto& [multipage, order] : runs) {
                SCOPED_TRACE(
                    testing::Message()
                    << writer->name << " at " << depth.bits << " bits"
                    << (depth.grey ? " grey" : "") << ", compression " << compression
                    << (multipage ? ", multi-page" : "") << ", first page " << order[0]);
                // Removed first, so the exists check below sees only this run's output.
                std::filesystem::remove(out);
                // Stderr is captured so that a refusal's message and a success's silence can both
                // be checked.
                testing::internal::CaptureStderr();
                const int saved = save(depth.bits, depth.grey, compression, multipage, order, out);
                const std::string said = testing::internal::GetCapturedStderr();
                if (!declared || (multipage && !writer->multipage)) {
                    EXPECT_EQ(saved, 0) << "a depth or page count the writer does not declare";
                    // A refusal prints exactly one line.
                    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
                    EXPECT_FALSE(std::filesystem::exists(out));
                    continue;
                }
                EXPECT_EQ(said, "");
                ASSERT_EQ(saved, 1) << said;
                Decoded d;
                ASSERT_NO_FATAL_FAILURE(decode_file(out, d));
                EXPECT_STREQ(d.format, writer->name);
                // The file must store the job's depth, not a wider one.
                EXPECT_EQ(d.bits, depth.bits);
                ASSERT_EQ(d.pages.size(), multipage ? order.size() : 1u);
                for (std::size_t i = 0; i < d.pages.size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "page " << i);
                    // Page i came from source order[i]; a one-page file holds order[0].
                    const Source& source = sources[order[i]];
                    expect_same(
                        d.pages[i],
                        expected_page(source, depth.bits, depth.grey),
                        d.lossy,
                        source.flat);
                }
                ++written;
            }
    }
    // Every writer must produce a file for at least one combination.
    EXPECT_GT(written, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writers,
    RegistryRoundTrip,
    testing::ValuesIn(registered_formats()),
    [](const testing::TestParamInfo<std::int32_t>& format) {
        // Each instance is named after its writer, so a failure shows which format it came from.
        return std::string(pixwell::lookup_writer(format.param)->name);
    });

} // namespace
