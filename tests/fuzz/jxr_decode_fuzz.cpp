// A JPEG XR stream as the engine finds it in an image part, decoded to RGB or RGBA. Beyond what
// the sanitizers catch, a decoded image must be what its record says.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/jxr_decode.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    engine::DecodedImage image;
    if (engine::decode_jxr(data, size, image) == 0) {
        return 0;
    }
    const bool sound = image.width > 0 && image.height > 0 &&
        (image.channels == 3 || image.channels == 4) && image.x_dpi > 0 && image.y_dpi > 0 &&
        image.samples.size() ==
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                static_cast<std::size_t>(image.channels);
    if (!sound) {
        std::fprintf(
            stderr,
            "broken promise: a decoded %dx%d image of %d channels holds %zu "
            "samples\n",
            image.width,
            image.height,
            image.channels,
            image.samples.size());
        std::abort();
    }
    return 0;
}
