#pragma once

#include <vector>

#include "pixwell/image.h"

namespace pixwell {

// Brings a 24-bit page to the job's depth, in place: 24 leaves it alone; 8 and 4 choose a
// palette of 256 or 16 colours for the page (or, with `grey`, use 256 or 16 grey levels); 1 makes
// it black and white. A page whose colours all fit the target is mapped exactly; otherwise it is
// dithered (Floyd-Steinberg, serpentine). Grey is Rec. 601 luma. 0 on a depth it cannot make.
int reduce_image(Image& page, int bits, bool grey);

// Rec. 601 luma of one colour, rounded, 0..255.
inline int
luma_of(int r, int g, int b)
{
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}

// The page's distinct colours, in order of first appearance, when there are at most `limit`;
// 0 (and `colours` unspecified) when there are more.
int collect_colours(const Image& page, std::size_t limit, std::vector<Rgb>& colours);

// Wu's variance-minimising quantiser over a 5-bit-per-channel histogram: at most `count`
// representative colours of the page (fewer when the histogram has fewer occupied cells).
int quantise_colours(const Image& page, int count, std::vector<Rgb>& palette);

} // namespace pixwell
