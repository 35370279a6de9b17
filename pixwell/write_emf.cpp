// EMF: a header, one EMR_STRETCHDIBITS record drawing the page as a device-independent bitmap at
// the job's depth, and the end record. The frame gives the page's physical size from the
// resolution.
#include <cstdint>
#include <cstdio>

#include "imaging/image_codes.h"
#include "pixwell/diagnostics.h"
#include "pixwell/dib.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

std::int32_t
scaled(int pixels, int per_inch_units, int dpi)
{
    return static_cast<std::int32_t>(
        (static_cast<std::int64_t>(pixels) * per_inch_units + dpi / 2) / dpi);
}

int
write_emf(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page))
        return 0;
    const std::uint64_t bitmap = static_cast<std::uint64_t>(dib_stride(page)) * page.height;
    const std::uint32_t bmi = dib_header_size(page);
    const std::uint64_t total = 108 + 80 + bmi + bitmap + 20;
    if (total > UINT32_MAX) {
        note_failure("the page is too large for EMF");
        return 0;
    }
    const int w = page.width, h = page.height;
    ByteFields f;
    f.u32(1); // EMR_HEADER
    f.u32(108);
    f.i32(0);
    f.i32(0);
    f.i32(w - 1);
    f.i32(h - 1);
    f.i32(0);
    f.i32(0);
    f.i32(scaled(w, 2540, settings.x_dpi) - 1);
    f.i32(scaled(h, 2540, settings.y_dpi) - 1);
    f.u32(0x464D4520u);
    f.u32(0x10000u);
    f.u32(static_cast<std::uint32_t>(total));
    f.u32(3);
    f.u16(1);
    f.u16(0);
    f.u32(0);
    f.u32(0);
    f.u32(0);
    f.i32(w);
    f.i32(h);
    f.i32(scaled(w, 254, settings.x_dpi * 10));
    f.i32(scaled(h, 254, settings.y_dpi * 10));
    f.u32(0);
    f.u32(0);
    f.u32(0);
    f.i32(scaled(w, 25400, settings.x_dpi));
    f.i32(scaled(h, 25400, settings.y_dpi));

    f.u32(81); // EMR_STRETCHDIBITS
    f.u32(static_cast<std::uint32_t>(80 + bmi + bitmap));
    f.i32(0);
    f.i32(0);
    f.i32(w - 1);
    f.i32(h - 1);
    f.i32(0);
    f.i32(0);
    f.i32(0);
    f.i32(0);
    f.i32(w);
    f.i32(h);
    f.u32(80);
    f.u32(bmi);
    f.u32(80 + bmi);
    f.u32(static_cast<std::uint32_t>(bitmap));
    f.u32(0);           // DIB_RGB_COLORS
    f.u32(0x00CC0020u); // SRCCOPY
    f.i32(w);
    f.i32(h);
    put_dib_header(f, page, settings.x_dpi, settings.y_dpi, 0, static_cast<std::uint32_t>(bitmap));
    if (!f.write_to(out) || !write_dib_rows(out, page))
        return 0;
    ByteFields eof;
    eof.u32(14); // EMR_EOF
    eof.u32(20);
    eof.u32(0);
    eof.u32(16);
    eof.u32(20);
    return eof.write_to(out);
}

const ImageWriter writer = {
    "EMF",
    imaging::FORMAT_EMF,
    "emf",
    DEPTH_ALL,
    false,
    &write_emf,
};

} // namespace

const ImageWriter*
emf_writer()
{
    return &writer;
}

} // namespace pixwell
