#pragma once

#include <cstddef>
#include <string>

namespace engine {

// Pixels per metre for a resolution in dots per inch, rounded.
int pixels_per_metre(double dpi);

// Writes a complete 24-bit bottom-up BMP file (BITMAPFILEHEADER and a 40-byte BITMAPINFOHEADER,
// rows padded to 4 bytes) from top-down RGB rows of `stride` bytes. Answers 1 when the whole file
// was written and closed, 0 otherwise (the partial file is removed).
int write_bmp_file(
    const std::string& path,
    const unsigned char* rgb,
    int width,
    int height,
    size_t stride,
    double x_dpi,
    double y_dpi);

} // namespace engine
