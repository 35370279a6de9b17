#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace engine {

// The renderer library's context of one rendering process, kept for the whole batch so that
// documents after the first find its colour links and buffers ready. Used only inside the
// rendering child processes. It keeps the page pixmap's memory and the page-file write buffer
// from page to page (grown for a larger page), and gives them back, with the allocator's free
// memory, before any allocation would fail for want of them.
struct Renderer;

struct RendererDeleter {
    void operator()(Renderer* renderer) const;
};
using RendererOwner = std::unique_ptr<Renderer, RendererDeleter>;

// Makes a renderer with colour management on and a store of at most `renderer_store_budget`
// bytes. It also tunes the process's allocator so that blocks below 32 MB that a page frees
// stay with the process for the next page instead of going back to the kernel (nothing else in
// a rendering process allocates in bulk). Answers 1 and sets `renderer`, or 0 with a message.
int make_renderer(RendererOwner& renderer);

// The most the renderer's store (decoded images, colour links) holds at once.
constexpr std::size_t renderer_store_budget = std::size_t{256} << 20;

// One opened document of a renderer. The renderer outlives every session opened in it. Dropping
// the session leaves the renderer as a fresh one would render the next document: the
// document's fonts, glyphs, images and pending warnings go; colour links, which depend only on
// the profiles' contents, stay.
struct RenderSession;

struct RenderSessionDeleter {
    void operator()(RenderSession* session) const;
};
using RenderSessionOwner = std::unique_ptr<RenderSession, RenderSessionDeleter>;

// Opens the XPS (or OpenXPS) document at `path` in `renderer`. With `decode_jxr` 1, JPEG XR
// image parts are decoded and the renderer reads an in-memory copy of the package holding them
// as PNG. Answers 1 and sets `session`, or 0 with a message naming `path`.
int open_render_session(
    Renderer& renderer, const std::string& path, int decode_jxr, RenderSessionOwner& session);

// Sets `count` to the number of pages of every document in the package. Answers 1, or 0 with a
// message.
int count_document_pages(RenderSession& session, int& count);

// Renders page `page_index` (from 0) at the resolution and writes it as a 24-bit BMP file to
// `file`, which `name` names in messages. Answers 1, or 0 with a message naming the document.
int render_page_to_bmp(
    RenderSession& session,
    int page_index,
    double x_dpi,
    double y_dpi,
    std::FILE* file,
    const std::string& name);

} // namespace engine
