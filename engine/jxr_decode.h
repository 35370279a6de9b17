#pragma once

#include <cstddef>
#include <vector>

namespace engine {

// A decoded JPEG XR image: 8-bit RGB rows without padding, with its resolution in dots per inch.
struct DecodedImage {
    int width = 0;
    int height = 0;
    float x_dpi = 96;
    float y_dpi = 96;
    std::vector<unsigned char> rgb;
};

// The first bytes of every JPEG XR (HD Photo) stream: "II" and 0xBC.
int is_jxr_data(const unsigned char* data, size_t size);

// Decodes a JPEG XR stream into RGB. Answers 1 on success, 0 when the stream cannot be decoded
// or converted.
int decode_jxr(const unsigned char* data, size_t size, DecodedImage& image);

} // namespace engine
