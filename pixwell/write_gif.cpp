// GIF through giflib: 1, 4 and 8 bits, palette or grey (the grey ramp as the colour table). GIF
// has no resolution field. giflib answers GIF_ERROR, which becomes 0 here.
#include <cstdio>
#include <memory>

#include <gif_lib.h>

#include "pixwell/diagnostics.h"
#include "pixwell/image_codes.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

// giflib's output callback: `UserData` holds the FILE given to EGifOpen, and the byte count fwrite
// managed goes back to giflib.
int
put_bytes(GifFileType* gif, const GifByteType* data, int size)
{
    auto* out = static_cast<std::FILE*>(gif->UserData);
    return static_cast<int>(std::fwrite(data, 1, static_cast<std::size_t>(size), out));
}

// Deleter for the early-return paths; its close status is discarded because the failure that
// caused the return has already been reported.
void
close_gif(GifFileType* gif)
{
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
}

// Turns a giflib error code into a failure note, falling back to generic text when GifErrorString
// has none; it always yields 0, so callers can `return fail(...)`.
int
fail(int error)
{
    const char* text = GifErrorString(error);
    note_failure(std::string("GIF: ") + (text ? text : "write failed"));
    return 0;
}

int
write_gif(std::FILE* out, PageFeed& pages, const WriteSettings&)
{
    Image page;
    if (!pages.load(0, page)) {
        return 0;
    }
    if (page.width > 65535 || page.height > 65535) {
        note_failure("the page is too large for GIF");
        return 0;
    }
    // Zero-initialised, so table entries past the page's palette are black; at most 256 are
    // copied.
    GifColorType colours[256] = {};
    for (std::size_t i = 0; i < page.palette.size() && i < 256; ++i) {
        colours[i] = GifColorType{page.palette[i].r, page.palette[i].g, page.palette[i].b};
    }
    // The map has 1 << bits entries: 2, 16 or 256 for 1, 4 or 8 bits. GifFreeMapObject frees it on
    // every return.
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
        GifMakeMapObject(1 << page.bits, colours), &GifFreeMapObject);
    if (!map) {
        return fail(E_GIF_ERR_NOT_ENOUGH_MEM);
    }
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
        EGifOpen(out, &put_bytes, &error), &close_gif);
    if (!gif) {
        return fail(error);
    }
    // The global map carries the colours. The image descriptor covers the whole screen, is not
    // interlaced and has no local map.
    if (EGifPutScreenDesc(gif.get(), page.width, page.height, page.bits, 0, map.get()) ==
            GIF_ERROR ||
        EGifPutImageDesc(gif.get(), 0, 0, page.width, page.height, false, nullptr) == GIF_ERROR) {
        return fail(gif->Error);
    }
    // Rows go to giflib top to bottom, `row_bytes()` apart.
    for (int y = 0; y < page.height; ++y) {
        GifPixelType* row = page.pixels.data() + static_cast<std::size_t>(y) * page.row_bytes();
        if (EGifPutLine(gif.get(), row, page.width) == GIF_ERROR) {
            return fail(gif->Error);
        }
    }
    // Closing writes the trailer; the handle is freed whatever the outcome.
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR) {
        return fail(error);
    }
    return 1;
}

// GIF accepts only the 1-, 4- and 8-bit palette and grey depths.
const ImageWriter writer = {
    "GIF",
    FORMAT_GIF,
    "gif",
    DEPTH_1 | DEPTH_4_PALETTE | DEPTH_4_GREY | DEPTH_8_PALETTE | DEPTH_8_GREY,
    false,
    &write_gif,
};

} // namespace

const ImageWriter*
gif_writer()
{
    return &writer;
}

} // namespace pixwell
