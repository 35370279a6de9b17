#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace engine {

// Pixels per metre for a resolution in dots per inch, rounded.
int pixels_per_metre(double dpi);

// Writes a complete 24-bit bottom-up BMP file (BITMAPFILEHEADER and a 40-byte BITMAPINFOHEADER,
// rows padded to 4 bytes) from top-down RGB rows of `stride` bytes to an open stream, which is
// not closed; `name` names it in messages. The rows are converted into `block`, which the
// caller keeps from page to page (it grows to about a mebibyte, or one row when a row is
// larger), and handed to the stream a block at a time. Answers 1 when every byte was handed to
// the stream.
int write_bmp_stream(
    std::FILE* file,
    const std::string& name,
    const unsigned char* rgb,
    int width,
    int height,
    std::size_t stride,
    double x_dpi,
    double y_dpi,
    std::vector<unsigned char>& block);

} // namespace engine
