// TIFF through libtiff: 1-bit black and white, 4- and 8-bit palette or grey, 24-bit RGB; one
// directory per page for a multi-page job; X/YResolution in inches; strips of about 256 KB (a
// multiple of 16 rows for JPEG); the horizontal predictor with LZW at 8-bit grey and 24 bits.
// Measured on rendered pages: the predictor makes LZW files a third smaller at 24 bits for 3% more
// time, and a tenth smaller at 8-bit grey for 15% more; strips from 64 KB to whole pages take the
// same time within noise, and 256 KB strips come within about 1% of a single strip's size.
//
// The compression written, by the job's code and the page's depth:
//
//   job's code   1 bit        4 bits   8-bit palette   8-bit grey   24 bits
//   unset        LZW          LZW      LZW             LZW          LZW
//   NONE         none         none     none            none         none
//   LZW          LZW          LZW      LZW             LZW          LZW
//   JPEG         LZW          LZW      LZW             JPEG         JPEG (YCbCr)
//   PACKBITS     PackBits     PackBits PackBits        PackBits     PackBits
//   G4           CCITT G4     LZW      LZW             LZW          LZW
//   G3           CCITT G3     LZW      LZW             LZW          LZW
//   RLE          PackBits     PackBits PackBits        PackBits     PackBits
//
// Where a depth cannot hold the asked scheme, LZW (lossless, every depth) stands in. 1-bit pages
// are MINISWHITE under G3/G4 (the fax convention) and MINISBLACK otherwise. libtiff's messages
// go to our own handlers: errors are noted, warnings dropped, nothing is printed.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "pixwell/diagnostics.h"
#include "pixwell/image_codes.h"
#include "pixwell/pack.h"
#include "pixwell/writer_registry.h"

namespace pixwell {
namespace {
// The job's compression codes, named before libtiff's header defines macros of the same names.
constexpr int job_none = COMPRESSION_NONE;
constexpr int job_jpeg = COMPRESSION_JPEG;
constexpr int job_packbits = COMPRESSION_PACKBITS;
constexpr int job_g4 = COMPRESSION_G4;
constexpr int job_g3 = COMPRESSION_G3;
constexpr int job_rle = COMPRESSION_RLE;
} // namespace
} // namespace pixwell

#include <tiffio.h>

namespace pixwell {

namespace {

__attribute__((format(printf, 4, 0))) int
on_tiff_error(TIFF*, void*, const char* module, const char* format, va_list args);

int
on_tiff_error(TIFF*, void*, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // Called from inside libtiff: no exception may unwind through its C frames.
    try {
        note_failure(std::string("TIFF: ") + (module ? module : "") + (module ? ": " : "") + text);
    } catch (...) {
        // No memory for the message; the write still fails and answers 0.
    }
    return 1;
}

int
on_tiff_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// The stream procedures: libtiff reads, writes and seeks through the job's open stream.
tmsize_t
read_proc(thandle_t handle, void* data, tmsize_t size)
{
    return static_cast<tmsize_t>(
        std::fread(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(handle)));
}

tmsize_t
write_proc(thandle_t handle, void* data, tmsize_t size)
{
    const std::size_t wrote =
        std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(handle));
    return wrote == static_cast<std::size_t>(size) ? size : -1;
}

toff_t
seek_proc(thandle_t handle, toff_t offset, int whence)
{
    auto* stream = static_cast<std::FILE*>(handle);
    if (fseeko(stream, static_cast<off_t>(offset), whence) != 0) {
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(ftello(stream));
}

int
close_proc(thandle_t)
{
    return 0; // the stream belongs to the job
}

toff_t
size_proc(thandle_t handle)
{
    auto* stream = static_cast<std::FILE*>(handle);
    struct stat info {};
    if (std::fflush(stream) != 0 || fstat(fileno(stream), &info) != 0) {
        return 0;
    }
    return static_cast<toff_t>(info.st_size);
}

int
map_proc(thandle_t, void**, toff_t*)
{
    return 0;
}

void
unmap_proc(thandle_t, void*, toff_t)
{
}

// The scheme written for the job's code at the page's depth (see the table above).
std::uint16_t
choose_compression(int code, const Image& page)
{
    const bool one_bit = page.bits == 1;
    const bool jpeg_depth = page.bits == 24 || (page.bits == 8 && page.grey);
    switch (code) {
        case job_none:
            return COMPRESSION_NONE;
        case job_jpeg:
            return jpeg_depth ? COMPRESSION_JPEG : COMPRESSION_LZW;
        case job_packbits:
        case job_rle:
            return COMPRESSION_PACKBITS;
        case job_g4:
            return one_bit ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
        case job_g3:
            return one_bit ? COMPRESSION_CCITTFAX3 : COMPRESSION_LZW;
        default:
            return COMPRESSION_LZW;
    }
}

// Packs one row at the page's depth; `invert` flips 1-bit values (MINISWHITE).
void
pack_row(const Image& page, int y, bool invert, std::uint8_t* out, std::size_t bytes)
{
    const std::uint8_t* in = page.row(y);
    if (page.bits >= 8) {
        std::memcpy(out, in, bytes);
        return;
    }
    pack_index_row(in, page.width, page.bits, invert, out);
}

int
write_directory(
    TIFF* tif,
    const Image& page,
    const WriteSettings& settings,
    std::size_t index,
    std::size_t count)
{
    const std::uint16_t compression = choose_compression(settings.compression, page);
    const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    const bool colour = page.bits == 24;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (colour) {
        photometric = compression == COMPRESSION_JPEG ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB;
    } else if (page.bits == 1 && fax) {
        photometric = PHOTOMETRIC_MINISWHITE;
    } else if (!page.grey && page.bits > 1) {
        photometric = PHOTOMETRIC_PALETTE;
    }

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(colour ? 8 : page.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(colour ? 3 : 1));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, settings.quality);
        if (colour) {
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    if (compression == COMPRESSION_LZW && page.bits >= 8 && (colour || page.grey)) {
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(settings.x_dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(settings.y_dpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (count > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(
            tif,
            TIFFTAG_PAGENUMBER,
            static_cast<std::uint16_t>(index),
            static_cast<std::uint16_t>(count));
    }
    std::vector<std::uint16_t> map_r, map_g, map_b;
    if (photometric == PHOTOMETRIC_PALETTE) {
        const std::size_t entries = std::size_t{1} << page.bits;
        map_r.assign(entries, 0);
        map_g.assign(entries, 0);
        map_b.assign(entries, 0);
        for (std::size_t i = 0; i < page.palette.size() && i < entries; ++i) {
            map_r[i] = static_cast<std::uint16_t>(page.palette[i].r * 257);
            map_g[i] = static_cast<std::uint16_t>(page.palette[i].g * 257);
            map_b[i] = static_cast<std::uint16_t>(page.palette[i].b * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map_r.data(), map_g.data(), map_b.data());
    }

    const std::size_t row_bytes = colour
        ? static_cast<std::size_t>(page.width) * 3
        : (static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.bits) + 7) / 8;
    std::size_t rows = row_bytes ? (256u * 1024u) / row_bytes : 1;
    if (compression == COMPRESSION_JPEG) {
        rows = rows / 16 * 16;
    }
    if (rows < 16) {
        rows = compression == COMPRESSION_JPEG ? 16 : (rows ? rows : 1);
    }
    if (rows > static_cast<std::size_t>(page.height)) {
        rows = static_cast<std::size_t>(page.height);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));

    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    std::vector<std::uint8_t> strip(rows * row_bytes);
    std::uint32_t strip_index = 0;
    for (int y = 0; y < page.height; y += static_cast<int>(rows)) {
        const int last = std::min(page.height, y + static_cast<int>(rows));
        for (int r = y; r < last; ++r) {
            pack_row(
                page,
                r,
                invert,
                strip.data() + static_cast<std::size_t>(r - y) * row_bytes,
                row_bytes);
        }
        const tmsize_t size = static_cast<tmsize_t>(static_cast<std::size_t>(last - y) * row_bytes);
        if (TIFFWriteEncodedStrip(tif, strip_index++, strip.data(), size) < 0) {
            return 0;
        }
    }
    return TIFFWriteDirectory(tif) ? 1 : 0;
}

struct OptionsOwner {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    OptionsOwner() = default;
    OptionsOwner(const OptionsOwner&) = delete;
    OptionsOwner& operator=(const OptionsOwner&) = delete;
    ~OptionsOwner()
    {
        TIFFOpenOptionsFree(options);
    }
};

int
write_tiff(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    OptionsOwner options;
    if (options.options == nullptr) {
        return 0;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, &on_tiff_error, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, &on_tiff_warning, nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpenExt(
            "output",
            "w",
            out,
            &read_proc,
            &write_proc,
            &seek_proc,
            &close_proc,
            &size_proc,
            &map_proc,
            &unmap_proc,
            options.options),
        &TIFFClose);
    if (!tif) {
        return 0;
    }
    const std::size_t count = pages.count();
    for (std::size_t i = 0; i < count; ++i) {
        Image page;
        if (!pages.load(i, page) || !write_directory(tif.get(), page, settings, i, count)) {
            return 0;
        }
    }
    return std::ferror(out) ? 0 : 1;
}

const ImageWriter writer = {
    "TIFF",
    FORMAT_TIFF,
    "tif",
    DEPTH_ALL,
    true,
    &write_tiff,
};

} // namespace

const ImageWriter*
tiff_writer()
{
    return &writer;
}

} // namespace pixwell
