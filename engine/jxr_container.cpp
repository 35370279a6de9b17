#include "engine/jxr_container.h"

#include <cstdint>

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

} // namespace

int
prepare_jxr_container(const unsigned char* data, size_t size, std::vector<unsigned char>& copy)
{
    copy.clear();
    // The header: "II", the format's identifier, the offset of the entry list. A stream too short
    // for its entries is left to the codec, which refuses it.
    if (size < 8) {
        return 1;
    }
    const size_t list = read_u32(data + 4);
    if (list > size || size - list < 2) {
        return 1;
    }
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
