#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "engine/command_line.h"
#include "engine/renderer.h"

namespace engine {

// How the rendering of one page ended.
enum class PageOutcome : std::int32_t {
    failed = 0,
    written = 1,
    // Its file could not be written for lack of space (ENOSPC, EDQUOT): it may fit once other
    // page files are gone.
    no_space = 2,
};

// The temporary name of a page while worker `worker` writes it: short, so that it fits
// wherever the final name fits, and hidden in the same folder, so that the rename is atomic.
std::string temporary_page_path(const std::string& final_path, int page_number, pid_t worker);

// Renders page `page_number` (from 1) of the open document into its file under the request's
// pattern; sets `bytes` to the file's size when written. An unnamed file in the page's folder
// holds the pixels until they are complete; where the file system has none, a hidden temporary
// name does. `crash_page` is the test hook that makes the process die on that page.
PageOutcome write_page(
    RenderSession& session,
    const RenderRequest& request,
    int page_number,
    int crash_page,
    std::int64_t& bytes);

} // namespace engine
