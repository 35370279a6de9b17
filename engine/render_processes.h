#pragma once

#include "engine/command_line.h"

namespace engine {

// Limits of the rendering child processes, from the environment:
// PAGORAX_RENDER_WORKERS (default: the cores this process may use), PAGORAX_RENDER_TIMEOUT
// (seconds a child may go without completing a page, default 120).
struct RenderLimits {
    int workers = 1;
    int timeout_seconds = 120;
    int crash_page = 0; // test hook PAGORAX_RENDER_CRASH_PAGE: the worker dies on this page
};

RenderLimits read_render_limits();

// Renders every page of the request in child processes: the first worker opens the document
// and reports its page count, then up to `limits.workers` workers (fewer for fewer pages) render
// every n-th page each, in documents of their own. Returns when every child has ended; the
// output folder then holds the complete page files and no temporary file. Answers 1 when every
// page was written, 0 otherwise (with messages on standard error).
int render_document(const RenderRequest& request, const RenderLimits& limits);

} // namespace engine
