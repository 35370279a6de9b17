// PCX (version 5, always RLE): 1 bit as one plane; 16 colours (or grey levels) as 4 bit planes
// with the colour map in the header; 8 bits as one byte plane with the 256-colour VGA palette
// after the data; 24 bits as 3 byte planes. The resolution goes in the header's DPI fields.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pixwell/diagnostics.h"
#include "pixwell/dib.h"
#include "pixwell/image_codes.h"
#include "pixwell/writer_registry.h"

namespace pixwell {

namespace {

// RLE of one plane's row: runs of up to 63, and any byte with the top two bits set as a run.
void
encode_plane(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out)
{
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < 63 && p[i + run] == p[i]) {
            ++run;
        }
        if (run > 1 || p[i] >= 0xC0) {
            out.push_back(static_cast<std::uint8_t>(0xC0 | run));
        }
        out.push_back(p[i]);
        i += run;
    }
}

int
write_pcx(std::FILE* out, PageFeed& pages, const WriteSettings& settings)
{
    Image page;
    if (!pages.load(0, page)) {
        return 0;
    }
    if (page.width > 65535 || page.height > 65535) {
        note_failure("the page is too large for PCX");
        return 0;
    }
    const std::size_t w = static_cast<std::size_t>(page.width);
    int planes = 1;
    int bits_per_plane = 8;
    std::size_t plane_bytes = w;
    switch (page.bits) {
        case 1:
            bits_per_plane = 1;
            plane_bytes = (w + 7) / 8;
            break;
        case 4:
            bits_per_plane = 1;
            planes = 4;
            plane_bytes = (w + 7) / 8;
            break;
        case 24:
            planes = 3;
            break;
        default:
            break;
    }
    plane_bytes += plane_bytes & 1; // bytes per plane line must be even

    ByteFields header;
    header.u8(10); // manufacturer
    header.u8(5);  // version 3.0 and later
    header.u8(1);  // RLE
    header.u8(static_cast<unsigned>(bits_per_plane));
    header.u16(0);
    header.u16(0);
    header.u16(static_cast<unsigned>(page.width - 1));
    header.u16(static_cast<unsigned>(page.height - 1));
    header.u16(static_cast<unsigned>(settings.x_dpi));
    header.u16(static_cast<unsigned>(settings.y_dpi));
    for (int i = 0; i < 16; ++i) {
        Rgb c = static_cast<std::size_t>(i) < page.palette.size()
            ? page.palette[static_cast<std::size_t>(i)]
            : Rgb{};
        if (page.bits != 4 && page.bits != 1) {
            c = Rgb{};
        }
        header.u8(c.r);
        header.u8(c.g);
        header.u8(c.b);
    }
    header.u8(0);
    header.u8(static_cast<unsigned>(planes));
    header.u16(static_cast<unsigned>(plane_bytes));
    header.u16(page.grey ? 2 : 1);
    header.u16(0);
    header.u16(0);
    header.bytes.resize(128, 0);
    if (!header.write_to(out)) {
        return 0;
    }

    std::vector<std::uint8_t> plane(plane_bytes);
    std::vector<std::uint8_t> encoded;
    encoded.reserve(plane_bytes * static_cast<std::size_t>(planes) * 2);
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* in = page.row(y);
        encoded.clear();
        for (int k = 0; k < planes; ++k) {
            std::memset(plane.data(), 0, plane.size());
            if (page.bits == 24) {
                for (std::size_t x = 0; x < w; ++x) {
                    plane[x] = in[x * 3 + static_cast<std::size_t>(k)];
                }
            } else if (page.bits == 8) {
                std::memcpy(plane.data(), in, w);
            } else {
                for (std::size_t x = 0; x < w; ++x) {
                    if ((in[x] >> k) & 1) {
                        plane[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                    }
                }
            }
            encode_plane(plane.data(), plane.size(), encoded);
        }
        if (std::fwrite(encoded.data(), 1, encoded.size(), out) != encoded.size()) {
            return 0;
        }
    }
    if (page.bits == 8) {
        ByteFields palette;
        palette.u8(0x0C);
        for (std::size_t i = 0; i < 256; ++i) {
            const Rgb c = i < page.palette.size() ? page.palette[i] : Rgb{};
            palette.u8(c.r);
            palette.u8(c.g);
            palette.u8(c.b);
        }
        return palette.write_to(out);
    }
    return 1;
}

const ImageWriter writer = {
    "PCX",
    FORMAT_PCX,
    "pcx",
    DEPTH_ALL,
    false,
    &write_pcx,
};

} // namespace

const ImageWriter*
pcx_writer()
{
    return &writer;
}

} // namespace pixwell
