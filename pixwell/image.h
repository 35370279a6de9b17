#pragma once

#include <cstdint>
#include <vector>

#include "pixwell/page_memory.h"

namespace pixwell {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// One page as the writers receive it. At 24 bits `pixels` holds RGB triplets, top row first,
// rows unpadded; at 1, 4 and 8 bits it holds one palette index per pixel (one byte each), and
// `palette` the colours those indices name. A grey page's palette is the ramp of its levels, so
// an index is also its grey level (0 black .. 2^bits-1 white); a 1-bit page is black (0) and
// white (1).
struct Image {
    int width = 0;
    int height = 0;
    int bits = 24;
    bool grey = false;
    PixelBytes pixels;
    std::vector<Rgb> palette;

    std::size_t
    pixel_count() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    std::size_t
    row_bytes() const
    {
        return static_cast<std::size_t>(width) * (bits == 24 ? 3u : 1u);
    }
    const std::uint8_t*
    row(int y) const
    {
        return pixels.data() + static_cast<std::size_t>(y) * row_bytes();
    }
};

} // namespace pixwell
