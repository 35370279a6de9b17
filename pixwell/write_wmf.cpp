// WMF: a placeable metafile whose one drawing record (META_STRETCHDIB) shows the page as a
// device-independent bitmap at the job's depth. Logical units are pixels; the placeable header's
// units per inch give the page its physical size (the horizontal resolution; a different vertical
// one scales the frame's height).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pixwell/diagnostics.h"
#include "pixwell/dib.h"
#include "pixwell/image_codes.h"
#include "pixwell/metafile.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

// Record functions (MS-WMF 2.1.1.1).
constexpr unsigned META_EOF = 0x0000;
constexpr unsigned META_SETWINDOWORG = 0x020B;
constexpr unsigned META_SETWINDOWEXT = 0x020C;
constexpr unsigned META_STRETCHDIB = 0x0F43;

// Record sizes in 16-bit words, as the format counts them. The bitmap follows the fixed part of
// META_STRETCHDIB inside the record.
constexpr std::uint32_t META_HEADER_WORDS = 9;
constexpr std::uint32_t META_SETWINDOW_WORDS = 5; // size, function, y, x
constexpr std::uint32_t META_STRETCHDIB_WORDS = 14;
constexpr std::uint32_t META_EOF_WORDS = 3;

constexpr std::uint32_t PLACEABLE_KEY = 0x9AC6CDD7u;
constexpr unsigned MEMORYMETAFILE = 1;
constexpr unsigned METAVERSION300 = 0x0300;

// Coordinates are signed 16-bit.
constexpr std::int64_t MAX_COORDINATE = 32767;
// Record sizes count words in 32 bits; this keeps the bitmap's record within them.
constexpr std::uint64_t MAX_BITS_SIZE = 0xFFFF0000ull;

// The placeable header (MS-WMF 2.3.2.3): the picture's bounding box in logical units, and how
// many of them make an inch.
void
put_placeable_header(ByteFields& f, int width, int height, int units_per_inch)
{
    const std::size_t start = f.bytes.size();
    f.u32(PLACEABLE_KEY);                         // Key
    f.u16(0);                                     // HWmf
    f.i16(0);                                     // BoundingBox.Left
    f.i16(0);                                     // BoundingBox.Top
    f.i16(width);                                 // BoundingBox.Right
    f.i16(height);                                // BoundingBox.Bottom
    f.u16(static_cast<unsigned>(units_per_inch)); // Inch
    f.u32(0);                                     // Reserved
    // Checksum: the XOR of the words before it.
    unsigned checksum = 0;
    for (std::size_t i = start; i < f.bytes.size(); i += 2) {
        checksum ^= unsigned{f.bytes[i]} | unsigned{f.bytes[i + 1]} << 8;
    }
    f.u16(checksum);
}

// META_HEADER (MS-WMF 2.3.2.2) of a metafile in memory, with no objects. Both sizes are in words;
// the file's leaves out the placeable header.
void
put_meta_header(ByteFields& f, std::uint32_t file_words, std::uint32_t largest_record_words)
{
    f.u16(MEMORYMETAFILE);       // Type
    f.u16(META_HEADER_WORDS);    // HeaderSize
    f.u16(METAVERSION300);       // Version
    f.u32(file_words);           // Size
    f.u16(0);                    // NumberOfObjects
    f.u32(largest_record_words); // MaxRecord
    f.u16(0);                    // NumberOfMembers
}

// The start of every record: its size in words, then its function.
void
put_record_start(ByteFields& f, std::uint32_t words, unsigned function)
{
    f.u32(words); // RecordSize
    f.u16(function);
}

// META_SETWINDOWORG or META_SETWINDOWEXT: a point or an extent, y first.
void
put_window_record(ByteFields& f, unsigned function, int y, int x)
{
    put_record_start(f, META_SETWINDOW_WORDS, function);
    f.i16(y);
    f.i16(x);
}

std::uint32_t
stretchdib_words(const Image& page, std::uint32_t bits_size)
{
    return META_STRETCHDIB_WORDS + (dib_header_size(page) + bits_size) / 2;
}

// META_STRETCHDIB (MS-WMF 2.3.1.6) up to the end of its bitmap header: the whole bitmap stretched
// over the window, `dest_height` high. The rows (`bits_size` bytes) complete the record.
void
put_meta_stretchdib(
    ByteFields& f,
    const Image& page,
    int dest_height,
    const WriteSettings& settings,
    std::uint32_t bits_size)
{
    put_record_start(f, stretchdib_words(page, bits_size), META_STRETCHDIB);
    f.u32(SRCCOPY);        // RasterOperation
    f.u16(DIB_RGB_COLORS); // ColorUsage
    f.i16(page.height);    // SrcHeight
    f.i16(page.width);     // SrcWidth
    f.i16(0);              // YSrc
    f.i16(0);              // XSrc
    f.i16(dest_height);    // DestHeight
    f.i16(page.width);     // DestWidth
    f.i16(0);              // YDest
    f.i16(0);              // XDest
    put_dib_header(f, page, settings.x_dpi, settings.y_dpi, BI_RGB, bits_size);
}

// META_EOF (MS-WMF 2.3.2.1).
void
put_meta_eof(ByteFields& f)
{
    put_record_start(f, META_EOF_WORDS, META_EOF);
}

int
write_wmf(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page)) {
        return 0;
    }
    // The window's height: the page's, scaled so that the one units-per-inch also holds vertically.
    const std::int64_t frame_height =
        (static_cast<std::int64_t>(page.height) * settings.x_dpi + settings.y_dpi / 2) /
        settings.y_dpi;
    const std::uint64_t bits_size = dib_bits_size(page);
    if (page.width > MAX_COORDINATE || page.height > MAX_COORDINATE ||
        frame_height > MAX_COORDINATE || frame_height < 1 || bits_size > MAX_BITS_SIZE) {
        note_failure("the page is too large for WMF");
        return 0;
    }
    const int window_height = static_cast<int>(frame_height);
    const std::uint32_t bits = static_cast<std::uint32_t>(bits_size);
    const std::uint32_t stretch_words = stretchdib_words(page, bits);
    const std::uint32_t file_words =
        META_HEADER_WORDS + 2 * META_SETWINDOW_WORDS + stretch_words + META_EOF_WORDS;

    ByteFields head;
    put_placeable_header(head, page.width, window_height, settings.x_dpi);
    put_meta_header(head, file_words, stretch_words);
    put_window_record(head, META_SETWINDOWORG, 0, 0);
    put_window_record(head, META_SETWINDOWEXT, window_height, page.width);
    put_meta_stretchdib(head, page, window_height, settings, bits);
    if (!head.write_to(out) || !write_dib_rows(out, page)) {
        return 0;
    }
    ByteFields tail;
    put_meta_eof(tail);
    return tail.write_to(out);
}

const ImageWriter writer = {
    "WMF",
    FORMAT_WMF,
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
