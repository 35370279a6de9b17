#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace engine {

// Pixels per metre for a resolution in dots per inch, rounded.
int pixels_per_metre(double dpi);

// The buffer write_bmp_stream converts rows into, kept by its caller from page to page: it
// grows to about 256 KB, or to one row when a row is larger, and is never cleared.
struct BmpWriteBlock {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
};

// Writes a complete 24-bit bottom-up BMP file (BITMAPFILEHEADER and a 40-byte BITMAPINFOHEADER,
// rows padded to 4 bytes) from top-down RGB rows of `stride` bytes to an open stream, which is
// not closed; `name` names it in messages. The rows are converted into `block` and handed to
// the stream a block at a time. Answers 1 when every byte was handed to the stream.
int write_bmp_stream(
    std::FILE* file,
    const std::string& name,
    const unsigned char* rgb,
    int width,
    int height,
    std::size_t stride,
    double x_dpi,
    double y_dpi,
    BmpWriteBlock& block);

} // namespace engine
