// JPEG through the libjpeg API (libjpeg-turbo): 24-bit colour or 8-bit grey, the job's quality,
// JFIF density in dots per inch. libjpeg reports errors by longjmp, which stops in compress_page.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "pixwell/diagnostics.h"
#include "pixwell/image_codes.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

// `manager` must stay the first member: on_jpeg_error casts `info->err` back to JpegError.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Formats libjpeg's message into the buffer, then jumps back to the setjmp in compress_page, which
// then returns 0. It never returns to libjpeg.
[[noreturn]] void
on_jpeg_error(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Drops libjpeg's warnings and trace messages.
void
on_jpeg_message(j_common_ptr)
{
}

// Owns the compressor so that it is destroyed however compression ends.
struct JpegCompressor {
    jpeg_compress_struct info{};
    JpegError error{};
    // Set only after jpeg_create_compress, so the destructor never destroys an uninitialised
    // struct.
    bool created = false;
    JpegCompressor() = default;
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;
    ~JpegCompressor()
    {
        if (created) {
            jpeg_destroy_compress(&info);
        }
    }
};

// The one frame with setjmp: no object with a destructor lives here.
int
compress_page(JpegCompressor& c, std::FILE* out, const Image& page, const WriteSettings& settings)
{
    // The error manager is installed before jpeg_create_compress so that a failure inside create
    // already lands on the setjmp.
    c.info.err = jpeg_std_error(&c.error.manager);
    c.error.manager.error_exit = on_jpeg_error;
    c.error.manager.output_message = on_jpeg_message;
    // Cleared so the failure note has empty text when no library message was formatted.
    c.error.message[0] = '\0';
    // A nonzero return means libjpeg jumped here after an error. JpegCompressor's destructor then
    // frees the compressor.
    if (setjmp(c.error.jump)) {
        return 0;
    }
    jpeg_create_compress(&c.info);
    c.created = true;
    jpeg_stdio_dest(&c.info, out);
    c.info.image_width = static_cast<JDIMENSION>(page.width);
    c.info.image_height = static_cast<JDIMENSION>(page.height);
    // 24-bit pages are written as three-component RGB, all others as one-component grey.
    c.info.input_components = page.bits == 24 ? 3 : 1;
    c.info.in_color_space = page.bits == 24 ? JCS_RGB : JCS_GRAYSCALE;
    // Defaults depend on `in_color_space`, so they follow it. Quality comes after, with TRUE
    // forcing baseline-compatible tables.
    jpeg_set_defaults(&c.info);
    jpeg_set_quality(&c.info, settings.quality, TRUE);
    c.info.write_JFIF_header = TRUE;
    c.info.density_unit = 1; // dots per inch
    c.info.X_density = static_cast<UINT16>(settings.x_dpi);
    c.info.Y_density = static_cast<UINT16>(settings.y_dpi);
    jpeg_start_compress(&c.info, TRUE);
    const std::size_t stride = page.row_bytes();
    // Up to 16 rows per call: a 40-row page goes as 16, 16 and 8.
    JSAMPROW rows[16];
    while (c.info.next_scanline < c.info.image_height) {
        const JDIMENSION first = c.info.next_scanline;
        JDIMENSION count = c.info.image_height - first;
        if (count > 16) {
            count = 16;
        }
        for (JDIMENSION i = 0; i < count; ++i) {
            // libjpeg's row type is non-const, but the rows are only read.
            rows[i] = const_cast<JSAMPROW>(page.pixels.data() + (first + i) * stride);
        }
        jpeg_write_scanlines(&c.info, rows, count);
    }
    jpeg_finish_compress(&c.info);
    return 1;
}

int
write_jpg(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page)) {
        return 0;
    }
    // Pages beyond libjpeg's dimension limit are refused before the compressor is created.
    if (page.width > JPEG_MAX_DIMENSION || page.height > JPEG_MAX_DIMENSION) {
        note_failure("the page is too large for JPEG");
        return 0;
    }
    JpegCompressor compressor;
    if (!compress_page(compressor, out, page, settings)) {
        note_failure(std::string("JPEG: ") + compressor.error.message);
        return 0;
    }
    return 1;
}

// JPEG is offered only for 24-bit colour and 8-bit grey.
const ImageWriter writer = {
    "JPEG",
    FORMAT_JPG,
    "jpg",
    DEPTH_24 | DEPTH_8_GREY,
    false,
    &write_jpg,
};

} // namespace

const ImageWriter*
jpg_writer()
{
    return &writer;
}

} // namespace pixwell
