#pragma once

#include <cstdint>

#include "imaging/image_codes.h"

namespace converter {

// An output type: the keyword that selects it, the image library's format code, and the
// extension (three lower-case letters, no dot) of the files written in it. The image library's
// writers declare the same codes and extensions; a test keeps the two in agreement.
struct OutputType {
    const char* keyword;
    std::int32_t format;
    const char* extension;
};

// The types a value of -t names, compared without regard to case.
inline constexpr OutputType output_types[] = {
    {"BMP", imaging::FORMAT_BMP, "bmp"},
    {"PNG", imaging::FORMAT_PNG, "png"},
    {"GIF", imaging::FORMAT_GIF, "gif"},
    {"EMF", imaging::FORMAT_EMF, "emf"},
    {"WMF", imaging::FORMAT_WMF, "wmf"},
    {"PCX", imaging::FORMAT_PCX, "pcx"},
    {"JPG", imaging::FORMAT_JPG, "jpg"},
};

// The default type, which is also what a -t value that names no other type selects.
inline constexpr OutputType default_output_type = {nullptr, imaging::FORMAT_TIFF, "tif"};

// The one format that -m writes as a single multi-page file per document.
inline constexpr std::int32_t multipage_format = imaging::FORMAT_TIFF;

} // namespace converter
