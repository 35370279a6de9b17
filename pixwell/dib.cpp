/*
 * Builds the pieces of a bottom-up device-independent bitmap. These are the 40-byte info header
 * with its colour table, appended to ByteFields, and the pixel rows written straight to a stream.
 * dib_header_size matches what put_dib_header appends, and dib_bits_size matches what
 * write_dib_rows writes, so a caller can compute offsets and sizes before writing.
 */
#include "pixwell/dib.h"

#include <cstring>

#include "pixwell/pack.h"

namespace pixwell {

std::int32_t
pixels_per_metre(int dpi)
{
    // An inch is 0.0254 m, so pixels per metre is dpi × 10000 / 254, and adding 127 rounds half
    // up. For example, 150 dpi gives 1500127 / 254 = 5906. The 64-bit product holds 65535 dpi.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(dpi) * 10000 + 127) / 254);
}

std::size_t
dib_stride(const Image& image)
{
    const std::size_t bits =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.bits);
    // For example, width 10 at 4 bits gives 40 bits, which rounds up to 64 bits, or 8 bytes.
    return ((bits + 31) / 32) * 4;
}

std::uint64_t
dib_bits_size(const Image& image)
{
    return std::uint64_t{dib_stride(image)} * static_cast<std::uint64_t>(image.height);
}

std::uint32_t
dib_header_size(const Image& image)
{
    // Each colour-table entry takes 4 bytes, and there are 2^bits of them. For example, 8 bits
    // gives 40 + 1024 = 1064, and 1 bit gives 48.
    return 40u + (image.bits <= 8 ? 4u << image.bits : 0u);
}

void
put_dib_header(
    ByteFields& out,
    const Image& image,
    int x_dpi,
    int y_dpi,
    std::uint32_t compression,
    std::uint32_t image_size)
{
    out.u32(40);
    out.i32(image.width);
    // A positive height marks bottom-up rows, which is the order write_dib_rows uses.
    out.i32(image.height);
    out.u16(1);
    out.u16(static_cast<unsigned>(image.bits));
    out.u32(compression);
    out.u32(image_size);
    out.i32(pixels_per_metre(x_dpi));
    out.i32(pixels_per_metre(y_dpi));
    // Colours used, stated even though 0 would mean the same: some readers need the count.
    out.u32(image.bits <= 8 ? 1u << image.bits : 0u);
    out.u32(0);
    if (image.bits <= 8) {
        const std::size_t entries = std::size_t{1} << image.bits;
        for (std::size_t i = 0; i < entries; ++i) {
            // Indices past the palette's end are written as black, and palette entries past 2^bits
            // are not written.
            const Rgb c = i < image.palette.size() ? image.palette[i] : Rgb{};
            out.u8(c.b);
            out.u8(c.g);
            out.u8(c.r);
            out.u8(0);
        }
    }
}

int
write_dib_rows(std::FILE* out, const Image& image)
{
    std::vector<std::uint8_t> row(dib_stride(image));
    const int w = image.width;
    // Rows are written bottom row first, to match the positive height in the header.
    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* in = image.row(y);
        // Clearing the row zeroes the padding and any bits the packed forms leave unset.
        std::memset(row.data(), 0, row.size());
        switch (image.bits) {
            case 24:
                for (int x = 0; x < w; ++x) {
                    row[static_cast<std::size_t>(x) * 3] = in[x * 3 + 2];
                    row[static_cast<std::size_t>(x) * 3 + 1] = in[x * 3 + 1];
                    row[static_cast<std::size_t>(x) * 3 + 2] = in[x * 3];
                }
                break;
            case 8:
                std::memcpy(row.data(), in, static_cast<std::size_t>(w));
                break;
            default:
                // Depths 1 and 4 are packed by pack_index_row into the row buffer.
                pack_index_row(in, w, image.bits, false, row.data());
                break;
        }
        // A short write answers 0 without noting a reason here.
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) {
            return 0;
        }
    }
    return 1;
}

} // namespace pixwell
