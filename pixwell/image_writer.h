#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pixwell/image.h"

namespace pixwell {

// What a writer receives besides the pixels. The compression is the job's code, or -1 when the
// job left it unset (the writer's own default then).
struct WriteSettings {
    int x_dpi = 150;
    int y_dpi = 150;
    int quality = 75;
    int compression = -1;
};

// Hands a writer the job's pages one at a time, already at the job's depth, so a multi-page file
// holds only one page in memory at once.
class PageFeed {
public:
    virtual ~PageFeed() = default;
    virtual std::size_t count() const = 0;
    // Loads page `index` (0-based) into `page`. 0 when it cannot be read or reduced.
    virtual int load(std::size_t index, Image& page) = 0;
};

// Pixel depths a writer can hold, as bit flags.
inline constexpr unsigned DEPTH_1 = 1u << 0;
inline constexpr unsigned DEPTH_4_PALETTE = 1u << 1;
inline constexpr unsigned DEPTH_4_GREY = 1u << 2;
inline constexpr unsigned DEPTH_8_PALETTE = 1u << 3;
inline constexpr unsigned DEPTH_8_GREY = 1u << 4;
inline constexpr unsigned DEPTH_24 = 1u << 5;
inline constexpr unsigned DEPTH_ALL = (1u << 6) - 1;

// The flag of one depth and form.
inline unsigned
depth_flag(int bits, bool grey)
{
    switch (bits) {
        case 1:
            return DEPTH_1;
        case 4:
            return grey ? DEPTH_4_GREY : DEPTH_4_PALETTE;
        case 8:
            return grey ? DEPTH_8_GREY : DEPTH_8_PALETTE;
        case 24:
            return DEPTH_24;
        default:
            return 0;
    }
}

// One output format. `write` writes every page the feed holds when `multipage` is set, otherwise
// the feed's first page, to the open stream (which it neither closes nor renames); it answers 0
// on failure and notes why.
struct ImageWriter {
    const char* name;
    std::int32_t format;
    const char* extension; // of the files written, no dot
    unsigned depths;
    bool multipage;
    int (*write)(std::FILE* out, PageFeed& pages, const WriteSettings& settings);
};

} // namespace pixwell
