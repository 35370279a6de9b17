// BMP: 1, 4, 8 and 24 bits; RLE8 at 8 bits and RLE4 at 4 bits when the job asks for RLE, otherwise
// uncompressed. Grey forms are written with a grey colour table (BMP has no grey type).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pixwell/diagnostics.h"
#include "pixwell/dib.h"
#include "pixwell/image_codes.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

// Appends one row in RLE8 or RLE4 form (`nibbles` for RLE4): runs of equal pixels as encoded
// pairs, stretches without runs in absolute mode (3 to 255 pixels, padded to a 16-bit boundary).
void
encode_rle_row(const std::uint8_t* p, int w, bool nibbles, std::vector<std::uint8_t>& out)
{
    int i = 0;
    while (i < w) {
        int run = 1;
        while (i + run < w && run < 255 && p[i + run] == p[i]) {
            ++run;
        }
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(run));
            out.push_back(static_cast<std::uint8_t>(nibbles ? (p[i] << 4 | p[i]) : p[i]));
            i += run;
            continue;
        }
        int j = i;
        while (j < w && j - i < 255) {
            if (j + 2 < w && p[j] == p[j + 1] && p[j] == p[j + 2]) {
                break;
            }
            ++j;
        }
        int n = j - i;
        // Some readers lose the last pixel of an odd-length RLE4 absolute run: keep those runs
        // even and leave the odd pixel to the next step.
        if (nibbles && (n & 1) && n >= 3) {
            --n;
            --j;
        }
        if (n < 3) {
            for (int k = i; k < j; ++k) {
                out.push_back(1);
                out.push_back(static_cast<std::uint8_t>(nibbles ? (p[k] << 4 | p[k]) : p[k]));
            }
        } else {
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(n));
            std::size_t bytes = 0;
            if (nibbles) {
                for (int k = i; k < j; k += 2) {
                    const int low = k + 1 < j ? p[k + 1] : 0;
                    out.push_back(static_cast<std::uint8_t>(p[k] << 4 | low));
                    ++bytes;
                }
            } else {
                out.insert(out.end(), p + i, p + j);
                bytes = static_cast<std::size_t>(n);
            }
            if (bytes & 1) {
                out.push_back(0);
            }
        }
        i = j;
    }
}

int
write_rle(std::FILE* out, const Image& page, std::uint32_t& size)
{
    std::vector<std::uint8_t> encoded;
    encoded.reserve(static_cast<std::size_t>(page.width) + 64);
    size = 0;
    for (int y = page.height - 1; y >= 0; --y) {
        encoded.clear();
        encode_rle_row(page.row(y), page.width, page.bits == 4, encoded);
        encoded.push_back(0);
        encoded.push_back(y == 0 ? 1 : 0); // end of bitmap after the top row, else end of line
        if (std::fwrite(encoded.data(), 1, encoded.size(), out) != encoded.size()) {
            return 0;
        }
        if (encoded.size() > UINT32_MAX - size) {
            return 0;
        }
        size += static_cast<std::uint32_t>(encoded.size());
    }
    return 1;
}

void
put_headers(
    ByteFields& fields,
    const Image& page,
    const WriteSettings& settings,
    std::uint32_t compression,
    std::uint32_t image_size)
{
    const std::uint32_t offset = 14 + dib_header_size(page);
    fields.bytes.clear();
    fields.u8('B');
    fields.u8('M');
    fields.u32(offset + image_size);
    fields.u32(0);
    fields.u32(offset);
    put_dib_header(fields, page, settings.x_dpi, settings.y_dpi, compression, image_size);
}

int
write_bmp(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page)) {
        return 0;
    }
    const bool rle = settings.compression == COMPRESSION_RLE && (page.bits == 4 || page.bits == 8);
    const std::uint32_t compression = rle ? (page.bits == 8 ? BI_RLE8 : BI_RLE4) : BI_RGB;
    const std::uint64_t raw_size = dib_bits_size(page);
    if (raw_size > UINT32_MAX - 2048) {
        note_failure("the page is too large for BMP");
        return 0;
    }
    ByteFields fields;
    put_headers(
        fields, page, settings, compression, rle ? 0 : static_cast<std::uint32_t>(raw_size));
    if (!fields.write_to(out)) {
        return 0;
    }
    if (!rle) {
        return write_dib_rows(out, page);
    }
    std::uint32_t size = 0;
    if (!write_rle(out, page, size)) {
        return 0;
    }
    // The compressed size is known only now: rewrite the headers with it.
    put_headers(fields, page, settings, compression, size);
    return std::fseek(out, 0, SEEK_SET) == 0 && fields.write_to(out) ? 1 : 0;
}

const ImageWriter writer = {
    "BMP",
    FORMAT_BMP,
    "bmp",
    DEPTH_ALL,
    false,
    &write_bmp,
};

} // namespace

const ImageWriter*
bmp_writer()
{
    return &writer;
}

} // namespace pixwell
