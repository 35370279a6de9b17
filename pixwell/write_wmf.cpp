// WMF: a placeable metafile whose one drawing record (META_STRETCHDIB) shows the page as a
// device-independent bitmap at the job's depth. Logical units are pixels; the placeable header's
// units per inch give the page its physical size (the horizontal resolution; a different vertical
// one scales the frame's height).
#include <cstdint>
#include <cstdio>

#include "imaging/image_codes.h"
#include "pixwell/diagnostics.h"
#include "pixwell/dib.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

int
write_wmf(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page))
        return 0;
    const std::int64_t frame_height =
        (static_cast<std::int64_t>(page.height) * settings.x_dpi + settings.y_dpi / 2) /
        settings.y_dpi;
    const std::uint64_t bitmap = static_cast<std::uint64_t>(dib_stride(page)) * page.height;
    // Coordinates are signed 16-bit and record sizes count 16-bit words in 32 bits.
    if (page.width > 32767 || page.height > 32767 || frame_height > 32767 || frame_height < 1 ||
        bitmap > 0xFFFF0000ull) {
        note_failure("the page is too large for WMF");
        return 0;
    }
    const std::uint32_t dib_words =
        (dib_header_size(page) + static_cast<std::uint32_t>(bitmap)) / 2;
    const std::uint32_t stretch_words = 14 + dib_words;
    const std::uint32_t total_words = 9 + 5 + 5 + stretch_words + 3;

    ByteFields f;
    // Placeable header.
    f.u32(0x9AC6CDD7u);
    f.u16(0);
    f.i16(0);
    f.i16(0);
    f.i16(page.width);
    f.i16(static_cast<int>(frame_height));
    f.u16(static_cast<unsigned>(settings.x_dpi));
    f.u32(0);
    unsigned checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<unsigned>(f.bytes[i] | f.bytes[i + 1] << 8);
    f.u16(checksum);
    // Header: in memory, 9 words, version 3.
    f.u16(1);
    f.u16(9);
    f.u16(0x0300);
    f.u32(total_words);
    f.u16(0);
    f.u32(stretch_words);
    f.u16(0);
    // Window origin and extent.
    f.u32(5);
    f.u16(0x020B);
    f.i16(0);
    f.i16(0);
    f.u32(5);
    f.u16(0x020C);
    f.i16(static_cast<int>(frame_height));
    f.i16(page.width);
    // The bitmap, stretched over the window.
    f.u32(stretch_words);
    f.u16(0x0F43);
    f.u32(0x00CC0020u); // SRCCOPY
    f.u16(0);           // DIB_RGB_COLORS
    f.i16(page.height);
    f.i16(page.width);
    f.i16(0);
    f.i16(0);
    f.i16(static_cast<int>(frame_height));
    f.i16(page.width);
    f.i16(0);
    f.i16(0);
    put_dib_header(f, page, settings.x_dpi, settings.y_dpi, 0, static_cast<std::uint32_t>(bitmap));
    if (!f.write_to(out) || !write_dib_rows(out, page))
        return 0;
    ByteFields eof;
    eof.u32(3);
    eof.u16(0);
    return eof.write_to(out);
}

const ImageWriter writer = {
    "WMF",
    imaging::FORMAT_WMF,
    "wmf",
    DEPTH_ALL,
    false,
    &write_wmf,
};

} // namespace

const ImageWriter*
wmf_writer()
{
    return &writer;
}

} // namespace pixwell
