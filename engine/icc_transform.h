#pragma once

#include <cstddef>

namespace engine {

// The layout of the samples handed to convert_to_srgb: `colour` colour samples per pixel, then
// `alpha` (0 or 1) alpha sample, each of `sample_bytes` bytes (1, or 2 in the host's order).
struct SampleLayout {
    size_t colour = 0;
    size_t alpha = 0;
    size_t sample_bytes = 1;
};

// Converts `height` rows of `width` pixels, `stride` bytes apart, through the ICC profile that
// describes their colour channels into packed 8-bit sRGB rows (RGBA with straight alpha when the
// layout has alpha; the alpha is scaled, not converted). Answers 1 on success, 0 (with a message)
// when the profile cannot be read, describes another number of channels than the layout, or
// gives no transform to sRGB. `out` holds width * height * (3 + alpha) bytes. Never throws.
int convert_to_srgb(
    const unsigned char* profile,
    size_t profile_size,
    const SampleLayout& layout,
    const unsigned char* rows,
    size_t stride,
    size_t width,
    size_t height,
    unsigned char* out) noexcept;

} // namespace engine
