#pragma once

#include <cstdint>

namespace engine {

// Limits of the rendering, from the environment and the machine.
struct RenderLimits {
    // Rendering processes at once: PAGORAX_RENDER_WORKERS, else PAGORAX_WORKERS, else the cores
    // this process may use.
    int workers = 1;
    // Seconds a worker may spend on opening the document or on one page: PAGORAX_RENDER_TIMEOUT.
    int timeout_seconds = 120;
    // Test hook PAGORAX_RENDER_CRASH_PAGE: a worker dies when it comes to this page.
    int crash_page = 0;
    // Address space of one worker, bytes: the memory budget shared out among the workers.
    std::int64_t worker_address_space = 0;
    // How far rendering runs ahead of the caller, two per worker: the pages the first document
    // still rendering may have in flight or finished and not yet taken, the pages the documents
    // after it may hold together, and the documents the caller hands over past the one it is
    // writing.
    int look_ahead = 2;
    // What the documents after the first one still rendering may hold on disk, bytes.
    std::int64_t scratch_bytes_ahead = 0;
    // Free space of the temporary folder when the run began, bytes, 0 when unknown: the first
    // document still rendering keeps its pages within what the documents ahead leave of it.
    std::int64_t scratch_bytes = 0;
    // PAGORAX_RENDER_TRACE: the service tells on standard error, when it ends, how many workers
    // it started and how long cores stood idle, and why.
    int trace = 0;
};

RenderLimits read_render_limits();

} // namespace engine
