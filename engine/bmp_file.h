#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace engine {

// Pixels per metre for a resolution in dots per inch, rounded.
int pixels_per_metre(double dpi);

// Writes a complete 24-bit bottom-up BMP file (BITMAPFILEHEADER and a 40-byte BITMAPINFOHEADER,
// rows padded to 4 bytes) from top-down RGB rows of `stride` bytes to an open stream, which is
// not closed; `name` names it in messages. Answers 1 when every byte was handed to the stream.
int write_bmp_stream(
    std::FILE* file,
    const std::string& name,
    const unsigned char* rgb,
    int width,
    int height,
    size_t stride,
    double x_dpi,
    double y_dpi);

} // namespace engine
