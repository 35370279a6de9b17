#include "engine/renderer.h"

#include <malloc.h>
#include <mupdf/fitz.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/bmp_file.h"
#include "engine/jxr_package.h"

namespace engine {

struct Renderer {
    fz_context* ctx = nullptr;
    // The page pixmap's samples, a mapping of their own kept from page to page.
    unsigned char* page_samples = nullptr;
    std::size_t page_capacity = 0; // the mapping's length
    int page_in_use = 0;           // a pixmap of the page being drawn borrows it
    // The rows of a page file on their way to the stream, kept from page to page.
    BmpWriteBlock write_block;
};

struct RenderSession {
    Renderer* renderer = nullptr; // borrowed
    fz_context* ctx = nullptr;    // the renderer's
    fz_document* document = nullptr;
    std::string path; // the document's, for messages
};

namespace {

constexpr const char* xps_magic = "application/vnd.ms-xpsdocument";

// The largest page side in pixels: keeps the pixel count and the BMP size in range.
constexpr double max_page_side = 65535;

// A kept page buffer this much larger than the page is given back and made to measure, so that
// a page never holds much more memory than it needs.
constexpr std::size_t max_page_slack = std::size_t{32} << 20;

// The page buffer is mapped in whole huge pages where the system offers them, so that a page's
// first clearing faults in a few large pages rather than one small page per 4 KB.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// Blocks below this size come from the process's heap and stay there when freed (glibc's
// highest mmap threshold); free memory at the top of the heap goes back to the kernel only
// past the trim threshold.
constexpr int heap_block_limit = 32 << 20;
constexpr int heap_trim_threshold = 256 << 20;

void
release_page_samples(Renderer& renderer)
{
    if (renderer.page_samples != nullptr) {
        munmap(renderer.page_samples, renderer.page_capacity);
    }
    renderer.page_samples = nullptr;
    renderer.page_capacity = 0;
}

// Maps `length` bytes (a whole number of huge pages) at a huge-page boundary, asking for huge
// pages. Answers nullptr when the system has no memory for it.
unsigned char*
map_page_buffer(std::size_t length)
{
    int protection = PROT_READ | PROT_WRITE;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    // One huge page more, then the ends past the boundaries are given back.
    void* mapped = mmap(nullptr, length + huge_page_size, protection, flags, -1, 0);
    if (mapped == MAP_FAILED) {
        // Without the room to align it, a plain mapping of the length.
        mapped = mmap(nullptr, length, protection, flags, -1, 0);
        return mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
    }
    auto start = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t aligned = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    std::uintptr_t end = start + length + huge_page_size;
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    if (end > aligned + length) {
        munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    }
    auto* buffer = reinterpret_cast<unsigned char*>(aligned);
    madvise(buffer, length, MADV_HUGEPAGE); // a hint: without it the buffer works as well
    return buffer;
}

// Gives back what the renderer keeps for later pages, when it is not in use, and the
// allocator's free memory. Answers 1 when there was something to give back.
int
release_kept_memory(Renderer& renderer)
{
    int released = 0;
    if (renderer.page_in_use == 0 && renderer.page_samples != nullptr) {
        release_page_samples(renderer);
        released = 1;
    }
    if (renderer.write_block.bytes != nullptr) {
        renderer.write_block = BmpWriteBlock();
        released = 1;
    }
    if (malloc_trim(0) != 0) {
        released = 1;
    }
    return released;
}

// The context's allocator: the C library's, which tries once more after the renderer has
// given back what it keeps, so a kept buffer never makes an allocation fail that would succeed
// in a fresh process. When that is not enough, the renderer library evicts from its store and
// asks again, as it always does.
void*
renderer_malloc(void* user, std::size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr && release_kept_memory(*static_cast<Renderer*>(user)) != 0) {
        block = std::malloc(size);
    }
    return block;
}

void*
renderer_realloc(void* user, void* old, std::size_t size)
{
    void* block = std::realloc(old, size);
    if (block == nullptr && size != 0 && release_kept_memory(*static_cast<Renderer*>(user)) != 0) {
        block = std::realloc(old, size);
    }
    return block;
}

void
renderer_free(void*, void* block)
{
    std::free(block);
}

// The kept page buffer, at least `size` bytes and not much more. Answers nullptr when memory
// runs short even after the store and the allocator gave back what they could.
unsigned char*
acquire_page_samples(Renderer& renderer, std::size_t size)
{
    if (renderer.page_capacity >= size && renderer.page_capacity - size <= max_page_slack) {
        return renderer.page_samples;
    }
    // Given back first, so that the old and the new buffer are never held together.
    release_page_samples(renderer);
    std::size_t length = (size + huge_page_size - 1) & ~(huge_page_size - 1);
    unsigned char* buffer = map_page_buffer(length);
    if (buffer == nullptr && malloc_trim(0) != 0) {
        buffer = map_page_buffer(length);
    }
    int phase = 0;
    while (buffer == nullptr && fz_store_scavenge_external(renderer.ctx, length, &phase) != 0) {
        buffer = map_page_buffer(length);
    }
    if (buffer != nullptr) {
        renderer.page_samples = buffer;
        renderer.page_capacity = length;
    }
    return buffer;
}

// Takes the renderer library's pending error, which the caller then owns: answers its message.
std::string
take_error(fz_context* ctx)
{
    int code = 0;
    return fz_convert_error(ctx, &code);
}

// Opens the document, through a JPEG XR-free copy of the package when one is needed. Answers
// nullptr on failure, with the reason in `why`.
fz_document*
open_document(fz_context* ctx, const char* path, int decode_jxr, std::string& why)
{
    fz_buffer* package = nullptr;
    fz_stream* stream = nullptr;
    fz_document* document = nullptr;
    fz_var(package);
    fz_var(stream);
    fz_var(document);
    fz_try(ctx)
    {
        if (decode_jxr != 0) {
            package = create_package_without_jxr(ctx, path);
        }
        stream = package != nullptr ? fz_open_buffer(ctx, package) : fz_open_file(ctx, path);
        document = fz_open_document_with_stream(ctx, xps_magic, stream);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, package);
    }
    fz_catch(ctx)
    {
        why = take_error(ctx);
        document = nullptr;
    }
    return document;
}

// Draws the page on white at the resolution, over the renderer's kept page buffer, which the
// pixmap borrows. Answers the pixmap, or nullptr on failure with the reason in `why`.
fz_pixmap*
draw_page(
    Renderer& renderer,
    fz_document* document,
    int page_index,
    double x_dpi,
    double y_dpi,
    std::string& why)
{
    fz_context* ctx = renderer.ctx;
    fz_page* page = nullptr;
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    fz_var(page);
    fz_var(pixmap);
    fz_var(device);
    fz_try(ctx)
    {
        page = fz_load_page(ctx, document, page_index);
        fz_rect bounds = fz_bound_page(ctx, page);
        float x_scale = static_cast<float>(x_dpi / 72);
        float y_scale = static_cast<float>(y_dpi / 72);
        // The page size times the resolution, rounded to the nearest pixel.
        double width = std::round((bounds.x1 - bounds.x0) * x_dpi / 72);
        double height = std::round((bounds.y1 - bounds.y0) * y_dpi / 72);
        if (!(width >= 1 && height >= 1 && width <= max_page_side && height <= max_page_side)) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "page size %gx%g pixels out of range", width, height);
        }
        int w = static_cast<int>(width);
        int h = static_cast<int>(height);
        std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
        // The renderer library's own limit for one pixmap.
        if (size > static_cast<std::size_t>(FZ_MAX_SAMPLES)) {
            fz_throw(ctx, FZ_ERROR_LIMIT, "page of %dx%d pixels is too large", w, h);
        }
        unsigned char* samples = acquire_page_samples(renderer, size);
        if (samples == nullptr) {
            fz_throw(ctx, FZ_ERROR_SYSTEM, "out of memory for a page of %dx%d pixels", w, h);
        }
        renderer.page_in_use = 1;
        pixmap = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, h, nullptr, 0, w * 3, samples);
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
        fz_matrix ctm = fz_pre_translate(fz_scale(x_scale, y_scale), -bounds.x0, -bounds.y0);
        device = fz_new_draw_device(ctx, ctm, pixmap);
        fz_run_page(ctx, page, device, fz_identity, nullptr);
        fz_close_device(ctx, device);
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, device);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx)
    {
        why = take_error(ctx);
        fz_drop_pixmap(ctx, pixmap);
        pixmap = nullptr;
        renderer.page_in_use = 0;
    }
    return pixmap;
}

} // namespace

void
RendererDeleter::operator()(Renderer* renderer) const
{
    release_page_samples(*renderer);
    fz_drop_context(renderer->ctx);
    delete renderer;
}

void
RenderSessionDeleter::operator()(RenderSession* session) const
{
    fz_context* ctx = session->ctx;
    fz_drop_document(ctx, session->document);
    // The glyph cache holds the document's fonts, which no later document can use; the store's
    // images of the document went with it. What the document's warnings still owe (a repeat
    // count) is said now, so that it is neither lost nor taken for a repeat by the next one.
    fz_purge_glyph_cache(ctx);
    fz_flush_warnings(ctx);
    delete session;
}

int
make_renderer(RendererOwner& renderer)
{
    RendererOwner made(new Renderer);
    // Fixed thresholds (setting them turns off glibc's sliding ones).
    mallopt(M_MMAP_THRESHOLD, heap_block_limit);
    mallopt(M_TRIM_THRESHOLD, heap_trim_threshold);
    fz_alloc_context alloc = {made.get(), renderer_malloc, renderer_realloc, renderer_free};
    made->ctx = fz_new_context(&alloc, nullptr, renderer_store_budget);
    if (made->ctx == nullptr) {
        std::fprintf(stderr, "xps: cannot create the renderer context\n");
        return 0;
    }
    // Colour management: ICC-based colours, images with embedded profiles and device CMYK
    // (through MuPDF's default CMYK profile) convert to the sRGB of the page pixmap.
    fz_enable_icc(made->ctx);
    int registered = 0;
    fz_var(registered);
    fz_try(made->ctx)
    {
        fz_register_document_handlers(made->ctx);
        registered = 1;
    }
    fz_catch(made->ctx)
    {
        std::fprintf(
            stderr, "xps: cannot set up the renderer: %s\n", take_error(made->ctx).c_str());
    }
    if (registered == 0) {
        return 0;
    }
    renderer = std::move(made);
    return 1;
}

int
open_render_session(
    Renderer& renderer, const std::string& path, int decode_jxr, RenderSessionOwner& session)
{
    RenderSessionOwner opened(new RenderSession);
    opened->renderer = &renderer;
    opened->ctx = renderer.ctx;
    opened->path = path;
    std::string why;
    opened->document = open_document(opened->ctx, path.c_str(), decode_jxr, why);
    if (opened->document == nullptr) {
        std::fprintf(
            stderr, "xps: cannot open %s as an XPS document: %s\n", path.c_str(), why.c_str());
        return 0;
    }
    session = std::move(opened);
    return 1;
}

int
count_document_pages(RenderSession& session, int& count)
{
    fz_context* ctx = session.ctx;
    int pages = -1;
    std::string why = "no page count";
    fz_var(pages);
    fz_try(ctx)
    {
        pages = fz_count_pages(ctx, session.document);
    }
    fz_catch(ctx)
    {
        why = take_error(ctx);
        pages = -1;
    }
    if (pages < 0) {
        std::fprintf(
            stderr, "xps: cannot count the pages of %s: %s\n", session.path.c_str(), why.c_str());
        return 0;
    }
    count = pages;
    return 1;
}

int
render_page_to_bmp(
    RenderSession& session,
    int page_index,
    double x_dpi,
    double y_dpi,
    std::FILE* file,
    const std::string& name)
{
    Renderer& renderer = *session.renderer;
    std::string why;
    fz_pixmap* pixmap = draw_page(renderer, session.document, page_index, x_dpi, y_dpi, why);
    if (pixmap == nullptr) {
        std::fprintf(
            stderr,
            "xps: cannot render page %d of %s: %s\n",
            page_index + 1,
            session.path.c_str(),
            why.c_str());
        return 0;
    }
    // The drawn pixmap's rows are packed top-down, so its (signed) stride is positive.
    const std::size_t stride = static_cast<std::size_t>(pixmap->stride);
    int written = write_bmp_stream(
        file,
        name,
        pixmap->samples,
        pixmap->w,
        pixmap->h,
        stride,
        x_dpi,
        y_dpi,
        renderer.write_block);
    fz_drop_pixmap(session.ctx, pixmap);
    renderer.page_in_use = 0;
    return written;
}

} // namespace engine
