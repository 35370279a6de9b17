#pragma once

#include <cstdint>
#include <span>

#include "pixwell/image_writer.h"

namespace pixwell {

const ImageWriter* bmp_writer();
const ImageWriter* emf_writer();
const ImageWriter* wmf_writer();
const ImageWriter* jpg_writer();
const ImageWriter* png_writer();
const ImageWriter* gif_writer();
const ImageWriter* tiff_writer();
const ImageWriter* pcx_writer();

// Every writer, one per format, in format-code order.
std::span<const ImageWriter* const> registered_writers();

// The writer of a format code; null when the code names no format.
const ImageWriter* lookup_writer(std::int32_t format);

} // namespace pixwell
