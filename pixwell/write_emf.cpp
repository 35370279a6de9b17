// EMF: a header, one EMR_STRETCHDIBITS record drawing the page as a device-independent bitmap at
// the job's depth, and the end record. The frame gives the page's physical size from the
// resolution.
#include <cstdint>
#include <cstdio>

#include "pixwell/diagnostics.h"
#include "pixwell/dib.h"
#include "pixwell/image_codes.h"
#include "pixwell/metafile.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

// Record types (MS-EMF 2.1.1).
constexpr std::uint32_t EMR_HEADER = 1;
constexpr std::uint32_t EMR_EOF = 14;
constexpr std::uint32_t EMR_STRETCHDIBITS = 81;

// Record sizes in bytes. The header carries the extension fields up to szlMicrometers; the
// bitmap info and the bits follow the fixed part of EMR_STRETCHDIBITS inside the record.
constexpr std::uint32_t EMR_HEADER_SIZE = 108;
constexpr std::uint32_t EMR_STRETCHDIBITS_SIZE = 80;
constexpr std::uint32_t EMR_EOF_SIZE = 20;

constexpr std::uint32_t ENHMETA_SIGNATURE = 0x464D4520u; // " EMF"
constexpr std::uint32_t EMF_VERSION = 0x10000u;
constexpr std::uint32_t EMF_RECORDS = 3;      // header, bitmap, end
constexpr unsigned EMF_HANDLES = 1;           // only index 0, which the metafile itself takes
constexpr std::uint32_t EMR_EOF_PALETTE = 16; // where EMR_EOF's palette would start: none follows

// Units per inch of the header's physical sizes, as a ratio (25.4 mm is 254 / 10).
struct Units {
    int per_inch;
    int inches;
};
constexpr Units HUNDREDTHS_OF_MM = {2540, 1};
constexpr Units MILLIMETRES = {254, 10};
constexpr Units MICROMETRES = {25400, 1};

// A width and height (SIZEL), also the far corner of a rectangle at the origin.
struct Extent {
    std::int32_t cx;
    std::int32_t cy;
};

Extent
pixel_extent(const Image& page)
{
    return {page.width, page.height};
}

std::int32_t
scaled(int pixels, Units units, int dpi)
{
    const std::int64_t per = static_cast<std::int64_t>(dpi) * units.inches;
    return static_cast<std::int32_t>(
        (static_cast<std::int64_t>(pixels) * units.per_inch + per / 2) / per);
}

// The page's size at the job's resolution, rounded to whole units.
Extent
physical_extent(const Image& page, const WriteSettings& settings, Units units)
{
    return {scaled(page.width, units, settings.x_dpi), scaled(page.height, units, settings.y_dpi)};
}

void
put_sizel(ByteFields& f, Extent size)
{
    f.i32(size.cx);
    f.i32(size.cy);
}

// A RECTL from the origin over `size`: EMF rectangles include their right and bottom edges.
void
put_rectl(ByteFields& f, Extent size)
{
    f.i32(0);           // left
    f.i32(0);           // top
    f.i32(size.cx - 1); // right
    f.i32(size.cy - 1); // bottom
}

// EMR_HEADER (MS-EMF 2.3.4.2). The reference device is the page itself, so the bounds and the
// device are in pixels; the frame and the device's physical size come from the resolution.
void
put_emr_header(
    ByteFields& f, const Image& page, const WriteSettings& settings, std::uint32_t file_bytes)
{
    f.u32(EMR_HEADER);
    f.u32(EMR_HEADER_SIZE);
    put_rectl(f, pixel_extent(page));                                // rclBounds
    put_rectl(f, physical_extent(page, settings, HUNDREDTHS_OF_MM)); // rclFrame
    f.u32(ENHMETA_SIGNATURE);                                        // dSignature
    f.u32(EMF_VERSION);                                              // nVersion
    f.u32(file_bytes);                                               // nBytes
    f.u32(EMF_RECORDS);                                              // nRecords
    f.u16(EMF_HANDLES);                                              // nHandles
    f.u16(0);                                                        // sReserved
    f.u32(0);                                                        // nDescription: none
    f.u32(0);                                                        // offDescription
    f.u32(0);                                                        // nPalEntries: none
    put_sizel(f, pixel_extent(page));                                // szlDevice
    put_sizel(f, physical_extent(page, settings, MILLIMETRES));      // szlMillimeters
    f.u32(0);                                                        // cbPixelFormat: none
    f.u32(0);                                                        // offPixelFormat
    f.u32(0);                                                        // bOpenGL: no
    put_sizel(f, physical_extent(page, settings, MICROMETRES));      // szlMicrometers
}

// EMR_STRETCHDIBITS (MS-EMF 2.3.1.7) up to the end of its bitmap info: the whole bitmap drawn at
// its own size at the origin. The rows (`bits_size` bytes) complete the record.
void
put_emr_stretchdibits(
    ByteFields& f, const Image& page, const WriteSettings& settings, std::uint32_t bits_size)
{
    const std::uint32_t bmi_size = dib_header_size(page);
    f.u32(EMR_STRETCHDIBITS);
    f.u32(EMR_STRETCHDIBITS_SIZE + bmi_size + bits_size);
    put_rectl(f, pixel_extent(page));         // rclBounds
    f.i32(0);                                 // xDest
    f.i32(0);                                 // yDest
    f.i32(0);                                 // xSrc
    f.i32(0);                                 // ySrc
    put_sizel(f, pixel_extent(page));         // cxSrc, cySrc
    f.u32(EMR_STRETCHDIBITS_SIZE);            // offBmiSrc
    f.u32(bmi_size);                          // cbBmiSrc
    f.u32(EMR_STRETCHDIBITS_SIZE + bmi_size); // offBitsSrc
    f.u32(bits_size);                         // cbBitsSrc
    f.u32(DIB_RGB_COLORS);                    // iUsageSrc
    f.u32(SRCCOPY);                           // dwRop
    put_sizel(f, pixel_extent(page));         // cxDest, cyDest
    put_dib_header(f, page, settings.x_dpi, settings.y_dpi, BI_RGB, bits_size);
}

// EMR_EOF (MS-EMF 2.3.4.1), with no palette.
void
put_emr_eof(ByteFields& f)
{
    f.u32(EMR_EOF);
    f.u32(EMR_EOF_SIZE);
    f.u32(0);               // nPalEntries
    f.u32(EMR_EOF_PALETTE); // offPalEntries
    f.u32(EMR_EOF_SIZE);    // nSizeLast
}

int
write_emf(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page)) {
        return 0;
    }
    const std::uint64_t bits_size = dib_bits_size(page);
    const std::uint64_t file_size = std::uint64_t{EMR_HEADER_SIZE} + EMR_STRETCHDIBITS_SIZE +
        dib_header_size(page) + bits_size + EMR_EOF_SIZE;
    if (file_size > UINT32_MAX) {
        note_failure("the page is too large for EMF");
        return 0;
    }
    ByteFields head;
    put_emr_header(head, page, settings, static_cast<std::uint32_t>(file_size));
    put_emr_stretchdibits(head, page, settings, static_cast<std::uint32_t>(bits_size));
    if (!head.write_to(out) || !write_dib_rows(out, page)) {
        return 0;
    }
    ByteFields tail;
    put_emr_eof(tail);
    return tail.write_to(out);
}

const ImageWriter writer = {
    "EMF",
    FORMAT_EMF,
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
