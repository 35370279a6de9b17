#include "engine/jxr_container.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace engine {

namespace {

std::uint32_t
read_u16(const unsigned char* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8;
}

std::uint32_t
read_u32(const unsigned char* at)
{
    return read_u16(at) | read_u16(at + 2) << 16;
}

constexpr std::uint32_t tag_transformation = 0xBC02;
constexpr std::uint32_t tag_image_type = 0xBC04; // read and passed over by the codec
constexpr std::uint32_t orientations = 8;        // the codec's O_NONE .. O_RCW_FLIPVH

bool
is_descriptive_metadata(std::uint32_t tag)
{
    switch (tag) {
        case 0x010D: // document name
        case 0x010E: // image description
        case 0x010F: // camera make
        case 0x0110: // camera model
        case 0x011D: // page name
        case 0x0129: // page number
        case 0x0131: // software
        case 0x0132: // date and time
        case 0x013B: // artist
        case 0x013C: // host computer
        case 0x4746: // rating stars
        case 0x4749: // rating value
        case 0x8298: // copyright
        case 0x9C9B: // caption
            return true;
        default:
            return false;
    }
}

// Answers 1 when the container around the coded image holds together: its first directory, the
// values each entry points at, a pixel format, and the image codestream lie inside the data, and
// the image (and alpha) codestreams begin with their signature. The codec reads these offsets
// without checking all of them; a damaged stream stops here, cheaply and before it can.
int
container_holds_together(const unsigned char* data, std::size_t size)
{
    // The bytes of one value of each field type (TIFF's numbering), 0 for types the codec
    // does not know.
    static const std::size_t type_bytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    if (size < 8) {
        return 0;
    }
    std::size_t directory = read_u32(data + 4);
    if (directory > size || size - directory < 2) {
        return 0;
    }
    std::size_t entries = read_u16(data + directory);
    if (entries == 0 || (size - directory - 2) / 12 < entries) {
        return 0;
    }
    int pixel_format = 0;
    std::size_t streams[2][2] = {}; // offset and byte count of the image, then of its alpha plane
    for (std::size_t i = 0; i < entries; ++i) {
        const unsigned char* entry = data + directory + 2 + 12 * i;
        unsigned tag = read_u16(entry);
        unsigned type = read_u16(entry + 2);
        std::size_t count = read_u32(entry + 4);
        std::size_t value = read_u32(entry + 8);
        if (type >= sizeof type_bytes / sizeof type_bytes[0] || type_bytes[type] == 0 ||
            count > size / type_bytes[type]) {
            return 0;
        }
        std::size_t bytes = count * type_bytes[type];
        if (bytes > 4 && (value > size || size - value < bytes)) {
            return 0;
        }
        pixel_format |= tag == 0xBC01 && bytes == 16 ? 1 : 0;
        int numeric = (type == 3 || type == 4) && count == 1;
        std::size_t number = type == 3 ? read_u16(entry + 8) : value;
        for (unsigned stream = 0; stream < 2; ++stream) {
            if (tag == 0xBCC0 + 2 * stream || tag == 0xBCC1 + 2 * stream) {
                if (numeric == 0) {
                    return 0;
                }
                streams[stream][tag & 1] = number;
            }
        }
    }
    static const unsigned char signature[] = {'W', 'M', 'P', 'H', 'O', 'T', 'O', 0};
    for (unsigned stream = 0; stream < 2; ++stream) {
        std::size_t offset = streams[stream][0];
        std::size_t bytes = streams[stream][1];
        if (stream == 1 && offset == 0 && bytes == 0) {
            continue; // no alpha plane of its own
        }
        // The reference encoder records the alpha plane's byte count as running to the end of
        // the file and past it, so only the image's count is held to the data.
        if (offset > size || size - offset < sizeof signature ||
            (stream == 0 && (bytes < sizeof signature || size - offset < bytes)) ||
            std::memcmp(data + offset, signature, sizeof signature) != 0) {
            return 0;
        }
    }
    return pixel_format;
}

} // namespace

int
prepare_jxr_container(const unsigned char* data, size_t size, std::vector<unsigned char>& copy)
{
    copy.clear();
    if (container_holds_together(data, size) == 0) {
        std::fprintf(stderr, "xps: a JPEG XR image has a damaged header\n");
        return 0;
    }
    // The header: "II", the format's identifier, the offset of the entry list, which the check
    // above has found inside the data.
    const size_t list = read_u32(data + 4);
    const size_t entries = read_u16(data + list);
    for (size_t i = 0; i < entries; ++i) {
        const size_t at = list + 2 + 12 * i;
        if (at > size || size - at < 12) {
            break;
        }
        const std::uint32_t tag = read_u16(data + at);
        if (tag == tag_transformation && read_u32(data + at + 8) >= orientations) {
            return 0;
        }
        if (is_descriptive_metadata(tag)) {
            if (copy.empty()) {
                copy.assign(data, data + size);
            }
            copy[at] = static_cast<unsigned char>(tag_image_type & 0xFF);
            copy[at + 1] = static_cast<unsigned char>(tag_image_type >> 8);
        }
    }
    return 1;
}

} // namespace engine
