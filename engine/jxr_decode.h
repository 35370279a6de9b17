#pragma once

#include <cstddef>
#include <vector>

namespace engine {

// A decoded JPEG XR image: 8-bit RGB or RGBA (straight alpha) rows without padding, with its
// resolution in dots per inch.
struct DecodedImage {
    int width = 0;
    int height = 0;
    int channels = 3; // 3 RGB, 4 RGBA
    float x_dpi = 96;
    float y_dpi = 96;
    std::vector<unsigned char> samples;
};

// The first bytes of every JPEG XR (HD Photo) stream: "II" and 0xBC.
int is_jxr_data(const unsigned char* data, size_t size);

// Decodes a JPEG XR stream into RGB, or RGBA when it has an alpha plane. Formats the codec's
// own converter does not handle (its "N channels" family, 3 to 8 colour channels, and CMYK), of
// 8 or 16 bits, are converted to sRGB through the ICC profile embedded in the stream; without
// one, one (grey) or three (RGB) generic channels and CMYK are mapped directly, and other
// channel counts are refused with a message. Answers 1 on success, 0 when the stream cannot be
// decoded or converted, when its decode buffer would exceed 512 MB, or when memory runs out (the
// last two with a message). Never throws: it runs inside the renderer's error frames.
int decode_jxr(const unsigned char* data, size_t size, DecodedImage& image) noexcept;

// The same, with the ICC profile that the document gives for the image (`profile_size` bytes,
// none when 0), which then comes before the one embedded in the stream: the embedded one is used
// only when the document's does not describe the image's channels.
int decode_jxr(
    const unsigned char* data,
    size_t size,
    const unsigned char* profile,
    size_t profile_size,
    DecodedImage& image) noexcept;

} // namespace engine
