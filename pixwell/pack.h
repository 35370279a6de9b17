#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixwell {

// Packs one row of 1-bit or 4-bit indices (one byte each) into bytes, leftmost pixel in the most
// significant bits, the last byte padded with zeros; `invert` flips 1-bit values.
inline void
pack_index_row(const std::uint8_t* in, int width, int bits, bool invert, std::uint8_t* out)
{
    const std::size_t bytes =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
    std::memset(out, 0, bytes);
    if (bits == 4) {
        for (int x = 0; x < width; ++x) {
            out[x / 2] |= static_cast<std::uint8_t>(in[x] << ((x & 1) ? 0 : 4));
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        if ((in[x] != 0) != invert) {
            out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
}

} // namespace pixwell
