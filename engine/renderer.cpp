#include "engine/renderer.h"

#include <mupdf/fitz.h>

#include <cmath>
#include <cstdio>

#include "engine/bmp_file.h"
#include "engine/jxr_package.h"

namespace engine {

struct Renderer {
    fz_context* ctx = nullptr;
};

struct RenderSession {
    fz_context* ctx = nullptr; // the renderer's
    fz_document* document = nullptr;
};

void
RendererDeleter::operator()(Renderer* renderer) const
{
    fz_drop_context(renderer->ctx);
    delete renderer;
}

void
RenderSessionDeleter::operator()(RenderSession* session) const
{
    fz_drop_document(session->ctx, session->document);
    delete session;
}

namespace {

constexpr const char* xps_magic = "application/vnd.ms-xpsdocument";

// The largest page side in pixels: keeps the pixel count and the BMP size in range.
constexpr double max_page_side = 65535;

// Opens the document, through a JPEG XR-free copy of the package when one is needed. Answers
// nullptr on failure (the renderer has said why).
fz_document*
open_document(fz_context* ctx, const char* path, int decode_jxr)
{
    fz_buffer* package = nullptr;
    fz_stream* stream = nullptr;
    fz_document* document = nullptr;
    fz_var(package);
    fz_var(stream);
    fz_var(document);
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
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
        document = nullptr;
    }
    return document;
}

// Draws the page on white at the resolution. Answers the pixmap, or nullptr on failure.
fz_pixmap*
draw_page(fz_context* ctx, fz_document* document, int page_index, double x_dpi, double y_dpi)
{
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
        pixmap = fz_new_pixmap(
            ctx, fz_device_rgb(ctx), static_cast<int>(width), static_cast<int>(height), nullptr, 0);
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
        fz_drop_pixmap(ctx, pixmap);
        pixmap = nullptr;
    }
    return pixmap;
}

} // namespace

int
make_renderer(RendererOwner& renderer)
{
    RendererOwner made(new Renderer);
    made->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (made->ctx == nullptr) {
        std::fprintf(stderr, "xps: cannot create the renderer context\n");
        return 0;
    }
    // Colour management: ICC-based colours, images with embedded profiles and device CMYK
    // (through MuPDF's default CMYK profile) convert to the sRGB of the page pixmap.
    fz_enable_icc(made->ctx);
    renderer = std::move(made);
    return 1;
}

int
open_render_session(
    Renderer& renderer, const std::string& path, int decode_jxr, RenderSessionOwner& session)
{
    RenderSessionOwner opened(new RenderSession);
    opened->ctx = renderer.ctx;
    opened->document = open_document(opened->ctx, path.c_str(), decode_jxr);
    if (opened->document == nullptr) {
        std::fprintf(stderr, "xps: cannot open %s as an XPS document\n", path.c_str());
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
    fz_var(pages);
    fz_try(ctx)
    {
        pages = fz_count_pages(ctx, session.document);
    }
    fz_catch(ctx)
    {
        pages = -1;
    }
    if (pages < 0) {
        std::fprintf(stderr, "xps: cannot count the pages of the document\n");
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
    fz_pixmap* pixmap = draw_page(session.ctx, session.document, page_index, x_dpi, y_dpi);
    if (pixmap == nullptr) {
        std::fprintf(stderr, "xps: cannot render page %d\n", page_index + 1);
        return 0;
    }
    // The drawn pixmap's rows are packed top-down, so its (signed) stride is positive.
    const size_t stride = static_cast<size_t>(pixmap->stride);
    int written =
        write_bmp_stream(file, name, pixmap->samples, pixmap->w, pixmap->h, stride, x_dpi, y_dpi);
    fz_drop_pixmap(session.ctx, pixmap);
    return written;
}

} // namespace engine
