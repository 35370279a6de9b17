#pragma once

// What the EMF and WMF writers share: both draw the page with one bitmap record that carries an
// uncompressed device-independent bitmap (dib.h) copied onto the picture.

#include <cstdint>

#include "pixwell/dib.h"
#include "pixwell/image.h"

namespace pixwell {

// Raster operation of the bitmap records: the source replaces the destination.
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020u;

// Colour usage of the bitmap records: the colour table holds RGB values.
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;

} // namespace pixwell
