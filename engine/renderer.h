#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace engine {

// The renderer library's context of one rendering process, kept for the whole batch so that
// documents after the first find its fonts, colour links and buffers ready. Used only inside
// the rendering child processes.
struct Renderer;

struct RendererDeleter {
    void operator()(Renderer* renderer) const;
};
using RendererOwner = std::unique_ptr<Renderer, RendererDeleter>;

// Makes a renderer with colour management on. Answers 1 and sets `renderer`, or 0 with a
// message.
int make_renderer(RendererOwner& renderer);

// One opened document of a renderer. The renderer outlives every session opened in it.
struct RenderSession;

struct RenderSessionDeleter {
    void operator()(RenderSession* session) const;
};
using RenderSessionOwner = std::unique_ptr<RenderSession, RenderSessionDeleter>;

// Opens the XPS (or OpenXPS) document at `path` in `renderer`. With `decode_jxr` 1, JPEG XR
// image parts are decoded and the renderer reads an in-memory copy of the package holding them
// as PNG. Answers 1 and sets `session`, or 0 with a message.
int open_render_session(
    Renderer& renderer, const std::string& path, int decode_jxr, RenderSessionOwner& session);

// Sets `count` to the number of pages of every document in the package. Answers 1, or 0.
int count_document_pages(RenderSession& session, int& count);

// Renders page `page_index` (from 0) at the resolution and writes it as a 24-bit BMP file to
// `file`, which `name` names in messages. Answers 1, or 0 with a message.
int render_page_to_bmp(
    RenderSession& session,
    int page_index,
    double x_dpi,
    double y_dpi,
    std::FILE* file,
    const std::string& name);

} // namespace engine
