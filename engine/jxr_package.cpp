#include "engine/jxr_package.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "engine/jxr_decode.h"

namespace engine {

namespace {

// Parts that are markup, fonts or metadata, never images: not worth opening.
int
is_known_non_image(const char* name)
{
    static const char* const suffixes[] = {
        ".fpage",
        ".fdoc",
        ".fdseq",
        ".rels",
        ".xml",
        ".odttf",
        ".ttf",
        ".otf",
        ".dict",
        ".frag",
        ".struct"};
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/') {
        return 1;
    }
    for (const char* suffix : suffixes) {
        size_t suffix_length = std::strlen(suffix);
        if (length >= suffix_length && strcasecmp(name + length - suffix_length, suffix) == 0) {
            return 1;
        }
    }
    return 0;
}

// Answers 1 when the part's first bytes are a JPEG XR signature. May throw.
int
part_is_jxr(fz_context* ctx, fz_archive* archive, const char* name)
{
    unsigned char head[3] = {};
    size_t got = 0;
    fz_var(got);
    fz_stream* stream = fz_open_archive_entry(ctx, archive, name);
    fz_try(ctx)
    {
        got = fz_read(ctx, stream, head, sizeof head);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return is_jxr_data(head, got);
}

// Encodes RGB or RGBA (straight alpha) rows as PNG. Never throws; answers nullptr on failure.
fz_buffer*
create_png(
    fz_context* ctx,
    const unsigned char* samples,
    int width,
    int height,
    int channels,
    int x_dpi,
    int y_dpi) noexcept
{
    fz_pixmap* pixmap = nullptr;
    fz_buffer* png = nullptr;
    fz_var(pixmap);
    fz_var(png);
    fz_try(ctx)
    {
        pixmap = fz_new_pixmap(ctx, fz_device_rgb(ctx), width, height, nullptr, channels == 4);
        size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
        // A new pixmap's rows are packed top-down, so its (signed) stride is positive.
        const size_t stride = static_cast<size_t>(pixmap->stride);
        for (int y = 0; y < height; ++y) {
            unsigned char* to = pixmap->samples + static_cast<size_t>(y) * stride;
            std::memcpy(to, samples + static_cast<size_t>(y) * row, row);
            // The renderer's pixmaps carry premultiplied alpha (its PNG writer undoes it).
            for (size_t x = 0; channels == 4 && x < row; x += 4) {
                unsigned alpha = to[x + 3];
                for (size_t c = 0; c < 3; ++c) {
                    to[x + c] = static_cast<unsigned char>((to[x + c] * alpha + 127) / 255);
                }
            }
        }
        fz_set_pixmap_resolution(ctx, pixmap, x_dpi, y_dpi);
        png = fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params);
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, pixmap);
    }
    fz_catch(ctx)
    {
        png = nullptr;
    }
    return png;
}

// Decodes a JPEG XR part and answers it as PNG, or nullptr. Never throws: it runs inside an
// error frame of the renderer, which no C++ exception may cross.
fz_buffer*
create_png_from_jxr(fz_context* ctx, fz_buffer* part) noexcept
{
    DecodedImage image;
    if (decode_jxr(part->data, part->len, image) == 0) {
        return nullptr;
    }
    int x_dpi = static_cast<int>(image.x_dpi + 0.5f);
    int y_dpi = static_cast<int>(image.y_dpi + 0.5f);
    return create_png(
        ctx,
        image.samples.data(),
        image.width,
        image.height,
        image.channels,
        x_dpi > 0 ? x_dpi : 96,
        y_dpi > 0 ? y_dpi : 96);
}

// Counts the JPEG XR parts of the archive. May throw.
int
count_jxr_parts(fz_context* ctx, fz_archive* archive)
{
    int found = 0;
    int entries = fz_count_archive_entries(ctx, archive);
    for (int i = 0; i < entries; ++i) {
        const char* name = fz_list_archive_entry(ctx, archive, i);
        if (name != nullptr && is_known_non_image(name) == 0 &&
            part_is_jxr(ctx, archive, name) != 0) {
            ++found;
        }
    }
    return found;
}

// Copies every part into the zip writer, JPEG XR parts as PNG where they decode. May throw.
void
copy_parts(fz_context* ctx, fz_archive* archive, fz_zip_writer* zip)
{
    int entries = fz_count_archive_entries(ctx, archive);
    for (int i = 0; i < entries; ++i) {
        const char* name = fz_list_archive_entry(ctx, archive, i);
        if (name == nullptr) {
            continue;
        }
        fz_buffer* part = fz_read_archive_entry(ctx, archive, name);
        fz_buffer* png = nullptr;
        fz_var(png);
        fz_try(ctx)
        {
            if (is_known_non_image(name) == 0 && is_jxr_data(part->data, part->len) != 0) {
                png = create_png_from_jxr(ctx, part);
                if (png == nullptr) {
                    std::fprintf(stderr, "xps: cannot decode JPEG XR image part %s\n", name);
                }
            }
            // Stored without compression: the copy lives in memory for a moment only.
            fz_write_zip_entry(ctx, zip, name, png != nullptr ? png : part, 0);
        }
        fz_always(ctx)
        {
            fz_drop_buffer(ctx, png);
            fz_drop_buffer(ctx, part);
        }
        fz_catch(ctx)
        {
            fz_rethrow(ctx);
        }
    }
}

} // namespace

fz_buffer*
create_package_without_jxr(fz_context* ctx, const char* path) noexcept
{
    fz_archive* archive = nullptr;
    fz_buffer* package = nullptr;
    fz_zip_writer* zip = nullptr;
    fz_var(archive);
    fz_var(package);
    fz_var(zip);
    fz_try(ctx)
    {
        archive = fz_open_zip_archive(ctx, path);
        if (count_jxr_parts(ctx, archive) > 0) {
            package = fz_new_buffer(ctx, 64 * 1024);
            zip = fz_new_zip_writer_with_output(ctx, fz_new_output_with_buffer(ctx, package));
            copy_parts(ctx, archive, zip);
            fz_close_zip_writer(ctx, zip);
        }
    }
    fz_always(ctx)
    {
        fz_drop_zip_writer(ctx, zip);
        fz_drop_archive(ctx, archive);
    }
    fz_catch(ctx)
    {
        fz_drop_buffer(ctx, package);
        package = nullptr;
    }
    return package;
}

} // namespace engine
