// PNG through libpng, tuned for speed (zlib level 3, the Up filter for byte-per-sample rows): 1-bit
// grey, 4- and 8-bit palette or grey, 24-bit RGB; pHYs from the resolution. libpng reports errors
// by longjmp, which stops in encode_png.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

#include "imaging/image_codes.h"
#include "pixwell/diagnostics.h"
#include "pixwell/dib.h"
#include "pixwell/pack.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

void
on_png_error(png_structp png, png_const_charp message)
{
    note_failure(std::string("PNG: ") + message);
    png_longjmp(png, 1);
}

void
on_png_warning(png_structp, png_const_charp)
{
}

struct PngEncoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngEncoder() = default;
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;
    ~PngEncoder()
    {
        png_destroy_write_struct(&png, &info);
    }
};

// The one frame with setjmp: no object with a destructor lives here. `packed` has room for one
// packed row.
int
encode_png(
    PngEncoder& e,
    std::FILE* out,
    const Image& page,
    const WriteSettings& settings,
    png_bytep packed)
{
    if (setjmp(png_jmpbuf(e.png)))
        return 0;
    png_init_io(e.png, out);
    png_set_compression_level(e.png, 3);
    const bool whole_bytes = page.bits >= 8;
    png_set_filter(
        e.png,
        PNG_FILTER_TYPE_BASE,
        whole_bytes && (page.bits == 24 || page.grey) ? PNG_FILTER_UP : PNG_FILTER_NONE);
    const int type = page.bits == 24 ? PNG_COLOR_TYPE_RGB
        : page.grey                  ? PNG_COLOR_TYPE_GRAY
                                     : PNG_COLOR_TYPE_PALETTE;
    png_set_IHDR(
        e.png,
        e.info,
        static_cast<png_uint_32>(page.width),
        static_cast<png_uint_32>(page.height),
        page.bits == 24 ? 8 : page.bits,
        type,
        PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_BASE,
        PNG_FILTER_TYPE_BASE);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_color colours[256];
        const std::size_t n = page.palette.size();
        for (std::size_t i = 0; i < n; ++i)
            colours[i] = png_color{page.palette[i].r, page.palette[i].g, page.palette[i].b};
        png_set_PLTE(e.png, e.info, colours, static_cast<int>(n));
    }
    png_set_pHYs(
        e.png,
        e.info,
        static_cast<png_uint_32>(pixels_per_metre(settings.x_dpi)),
        static_cast<png_uint_32>(pixels_per_metre(settings.y_dpi)),
        PNG_RESOLUTION_METER);
    png_write_info(e.png, e.info);
    const int w = page.width;
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* in = page.row(y);
        if (whole_bytes) {
            png_write_row(e.png, in);
            continue;
        }
        pack_index_row(in, w, page.bits, false, packed);
        png_write_row(e.png, packed);
    }
    png_write_end(e.png, e.info);
    return 1;
}

int
write_png(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page))
        return 0;
    PngEncoder encoder;
    encoder.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (encoder.png == nullptr)
        return 0;
    encoder.info = png_create_info_struct(encoder.png);
    if (encoder.info == nullptr)
        return 0;
    std::vector<png_byte> packed(static_cast<std::size_t>(page.width) / 2 + 1);
    return encode_png(encoder, out, page, settings, packed.data());
}

const char* const extensions[] = {"png", nullptr};

const ImageWriter writer = {
    "PNG",
    imaging::FORMAT_PNG,
    extensions,
    DEPTH_ALL,
    false,
    false,
    &write_png,
};

} // namespace

const ImageWriter*
png_writer()
{
    return &writer;
}

} // namespace pixwell
