#pragma once

#include <string>

#include "pixwell/image.h"

namespace pixwell {

// Reads a 24-bit uncompressed BMP page into a 24-bit image. Strict: a file that is truncated,
// inconsistent (offsets, sizes, header fields) or of another kind is refused with 0, and
// nothing past the file's end is ever read. Accepts the 40-byte info header and its longer V2..V5
// forms, bottom-up or top-down rows, rows padded to 4 bytes.
int load_bmp_page(const std::string& path, Image& page);

} // namespace pixwell
