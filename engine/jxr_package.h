#pragma once

#include <mupdf/fitz.h>

namespace engine {

// Reads the package at `path` and, when some of its parts are JPEG XR images, answers a new
// in-memory zip package in which those parts hold the same image as PNG (which the renderer
// decodes), converted through the ICC profile that a {ColorConvertedBitmap} in the markup names
// for them, or their own; parts that cannot be decoded stay as they are, with a message naming
// them. Zip folder entries are left out, and so is a part that cannot be read (with a message).
// Answers nullptr when the package holds no JPEG XR part or cannot be read as a zip archive; the
// caller then opens the file itself. Never throws, neither a renderer error nor a C++ exception.
fz_buffer* create_package_without_jxr(fz_context* ctx, const char* path) noexcept;

} // namespace engine
