#include "engine/jxr_package.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/jxr_decode.h"

namespace engine {

namespace {

// A zip entry that stands for a folder: no part, nothing to copy.
int
is_directory_entry(const char* name)
{
    size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == '/' ? 1 : 0;
}

int
has_suffix(const char* name, const char* suffix)
{
    size_t length = std::strlen(name);
    size_t suffix_length = std::strlen(suffix);
    return length >= suffix_length && strcasecmp(name + length - suffix_length, suffix) == 0 ? 1
                                                                                             : 0;
}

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
    if (is_directory_entry(name) != 0) {
        return 1;
    }
    for (const char* suffix : suffixes) {
        if (has_suffix(name, suffix) != 0) {
            return 1;
        }
    }
    return 0;
}

// Which ICC profile part the markup names for which image part, through
// {ColorConvertedBitmap IMAGE PROFILE}: zip entry names, the first reference to an image winning.
struct ProfileReference {
    std::string image;
    std::string profile;
};
using ProfileReferences = std::vector<ProfileReference>;

// The part name that `uri` in the markup of part `base` names: absolute from the package root,
// else relative to the folder of `base`; "." and ".." resolved, without the leading "/".
std::string
resolve_part_name(const std::string& base, const std::string& uri)
{
    std::string joined =
        !uri.empty() && uri[0] == '/' ? uri : base.substr(0, base.find_last_of('/') + 1) + uri;
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) {
            end = joined.size();
        }
        std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string name;
    for (const std::string& segment : segments) {
        name += (name.empty() ? "" : "/") + segment;
    }
    return name;
}

// The markup as 8-bit text: UTF-16 (with its byte-order mark) narrowed to its ASCII characters,
// which is all that part names and the markup extension's keyword use.
std::string
markup_text(const unsigned char* data, size_t size)
{
    if (size >= 2 &&
        ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        size_t low = data[0] == 0xFF ? 0 : 1;
        std::string text;
        text.reserve(size / 2);
        for (size_t i = 2; i + 1 < size; i += 2) {
            unsigned char unit = data[i + low];
            text.push_back(data[i + 1 - low] == 0 && unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        return text;
    }
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Adds the {ColorConvertedBitmap IMAGE PROFILE} references of one markup part.
void
add_profile_references(const std::string& part, const std::string& text, ProfileReferences& found)
{
    static const char keyword[] = "{ColorConvertedBitmap";
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
        std::string uris[2];
        size_t i = at + sizeof keyword - 1;
        for (std::string& uri : uris) {
            while (i < text.size() && is_space(text[i])) {
                ++i;
            }
            while (i < text.size() && !is_space(text[i]) && text[i] != '}' && text[i] != '"' &&
                   text[i] != '\'') {
                uri.push_back(text[i++]);
            }
        }
        if (uris[0].empty() || uris[1].empty()) {
            continue;
        }
        std::string image = resolve_part_name(part, uris[0]);
        int known = 0;
        for (const ProfileReference& reference : found) {
            known |= strcasecmp(reference.image.c_str(), image.c_str()) == 0 ? 1 : 0;
        }
        if (known == 0) {
            found.push_back({image, resolve_part_name(part, uris[1])});
        }
    }
}

// The profile part named for the image part, or nullptr. Borrowed from `references`.
const char*
lookup_profile_part(const ProfileReferences& references, const char* image)
{
    for (const ProfileReference& reference : references) {
        if (strcasecmp(reference.image.c_str(), image) == 0) {
            return reference.profile.c_str();
        }
    }
    return nullptr;
}

// Reads a zip entry, or answers nullptr when it cannot be read: with the renderer's report of
// why unless `quiet`. Never throws.
fz_buffer*
read_entry(fz_context* ctx, fz_archive* archive, const char* name, int quiet) noexcept
{
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_try(ctx)
    {
        buffer = fz_read_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        if (quiet != 0) {
            fz_ignore_error(ctx);
        } else {
            fz_report_error(ctx);
        }
        buffer = nullptr;
    }
    return buffer;
}

// The number of entries of the archive; 0 when it cannot be told (the renderer's error is
// reported). Never throws.
int
count_entries(fz_context* ctx, fz_archive* archive) noexcept
{
    int entries = 0;
    fz_var(entries);
    fz_try(ctx)
    {
        entries = fz_count_archive_entries(ctx, archive);
    }
    fz_catch(ctx)
    {
        fz_report_error(ctx);
        entries = 0;
    }
    return entries;
}

// The name of entry `index`, borrowed from the archive; nullptr when it has none. Never throws.
const char*
entry_name(fz_context* ctx, fz_archive* archive, int index) noexcept
{
    const char* name = nullptr;
    fz_var(name);
    fz_try(ctx)
    {
        name = fz_list_archive_entry(ctx, archive, index);
    }
    fz_catch(ctx)
    {
        fz_report_error(ctx);
        name = nullptr;
    }
    return name;
}

// Collects the profile references of every page and resource dictionary part. Markup that
// cannot be read is passed over: the renderer reports it when it draws the page. Never throws.
int
find_profile_references(fz_context* ctx, fz_archive* archive, ProfileReferences& found) noexcept
{
    int entries = count_entries(ctx, archive);
    for (int i = 0; i < entries; ++i) {
        const char* name = entry_name(ctx, archive, i);
        if (name == nullptr ||
            (has_suffix(name, ".fpage") == 0 && has_suffix(name, ".dict") == 0)) {
            continue;
        }
        fz_buffer* markup = read_entry(ctx, archive, name, 1);
        if (markup == nullptr) {
            continue;
        }
        try {
            add_profile_references(name, markup_text(markup->data, markup->len), found);
        } catch (...) {
            fz_drop_buffer(ctx, markup);
            std::fprintf(stderr, "xps: out of memory reading the colour profiles of images\n");
            return 0;
        }
        fz_drop_buffer(ctx, markup);
    }
    return 1;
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
        fz_report_error(ctx);
        png = nullptr;
    }
    return png;
}

// Decodes a JPEG XR part and answers it as PNG, or nullptr. Never throws: it runs inside an
// error frame of the renderer, which no C++ exception may cross.
fz_buffer*
create_png_from_jxr(fz_context* ctx, fz_buffer* part, fz_buffer* profile) noexcept
{
    DecodedImage image;
    if (decode_jxr(
            part->data,
            part->len,
            profile != nullptr ? profile->data : nullptr,
            profile != nullptr ? profile->len : 0,
            image) == 0) {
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

// Answers 1 when the entry is a JPEG XR image; 0 when it is not or cannot be opened (passed
// over here: the copy reports it). Never throws.
int
entry_is_jxr(fz_context* ctx, fz_archive* archive, const char* name) noexcept
{
    int found = 0;
    fz_var(found);
    fz_try(ctx)
    {
        found = part_is_jxr(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        fz_ignore_error(ctx);
        found = 0;
    }
    return found;
}

// Answers 1 when some part of the archive is a JPEG XR image. Never throws.
int
has_jxr_part(fz_context* ctx, fz_archive* archive) noexcept
{
    int entries = count_entries(ctx, archive);
    for (int i = 0; i < entries; ++i) {
        const char* name = entry_name(ctx, archive, i);
        if (name != nullptr && is_known_non_image(name) == 0 &&
            entry_is_jxr(ctx, archive, name) != 0) {
            return 1;
        }
    }
    return 0;
}

// Copies one part into the zip writer, a JPEG XR part as PNG where it decodes (through the
// profile the markup names for it, if any). A part that cannot be read is left out with a
// message, as it is missing from the original too. May throw, when memory runs out or the
// writer fails.
void
copy_part(
    fz_context* ctx,
    fz_archive* archive,
    const ProfileReferences& profiles,
    fz_zip_writer* zip,
    const char* name)
{
    fz_buffer* part = nullptr;
    fz_var(part);
    fz_try(ctx)
    {
        part = fz_read_archive_entry(ctx, archive, name);
    }
    fz_catch(ctx)
    {
        fz_rethrow_if(ctx, FZ_ERROR_SYSTEM);
        fz_report_error(ctx);
        std::fprintf(stderr, "xps: cannot read part %s of the package\n", name);
        return;
    }
    fz_buffer* png = nullptr;
    fz_buffer* profile = nullptr;
    fz_var(png);
    fz_var(profile);
    fz_try(ctx)
    {
        if (is_known_non_image(name) == 0 && is_jxr_data(part->data, part->len) != 0) {
            const char* profile_name = lookup_profile_part(profiles, name);
            if (profile_name != nullptr) {
                profile = read_entry(ctx, archive, profile_name, 0);
                if (profile == nullptr) {
                    std::fprintf(
                        stderr,
                        "xps: cannot read colour profile %s of image part %s\n",
                        profile_name,
                        name);
                }
            }
            png = create_png_from_jxr(ctx, part, profile);
            if (png == nullptr) {
                std::fprintf(stderr, "xps: cannot decode JPEG XR image part %s\n", name);
            }
        }
        // Stored without compression: the copy lives in memory for a moment only.
        fz_write_zip_entry(ctx, zip, name, png != nullptr ? png : part, 0);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, profile);
        fz_drop_buffer(ctx, png);
        fz_drop_buffer(ctx, part);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
}

// Copies every part into the zip writer. Folder entries are no parts and are left out. May
// throw, as copy_part.
void
copy_parts(
    fz_context* ctx, fz_archive* archive, const ProfileReferences& profiles, fz_zip_writer* zip)
{
    int entries = fz_count_archive_entries(ctx, archive);
    for (int i = 0; i < entries; ++i) {
        const char* name = fz_list_archive_entry(ctx, archive, i);
        if (name != nullptr && is_directory_entry(name) == 0) {
            copy_part(ctx, archive, profiles, zip, name);
        }
    }
}

} // namespace

fz_buffer*
create_package_without_jxr(fz_context* ctx, const char* path) noexcept
{
    fz_archive* archive = nullptr;
    fz_var(archive);
    fz_try(ctx)
    {
        archive = fz_open_zip_archive(ctx, path);
    }
    fz_catch(ctx)
    {
        // Not a zip archive, or not readable: the caller's own open of the file says why.
        fz_ignore_error(ctx);
        return nullptr;
    }
    fz_buffer* package = nullptr;
    if (has_jxr_part(ctx, archive) != 0) {
        ProfileReferences profiles;
        find_profile_references(ctx, archive, profiles);
        fz_zip_writer* zip = nullptr;
        fz_var(package);
        fz_var(zip);
        fz_try(ctx)
        {
            package = fz_new_buffer(ctx, 64 * 1024);
            zip = fz_new_zip_writer_with_output(ctx, fz_new_output_with_buffer(ctx, package));
            copy_parts(ctx, archive, profiles, zip);
            fz_close_zip_writer(ctx, zip);
        }
        fz_always(ctx)
        {
            fz_drop_zip_writer(ctx, zip);
        }
        fz_catch(ctx)
        {
            fz_report_error(ctx);
            std::fprintf(stderr, "xps: cannot copy the package to decode its JPEG XR images\n");
            fz_drop_buffer(ctx, package);
            package = nullptr;
        }
    }
    fz_drop_archive(ctx, archive);
    return package;
}

} // namespace engine
