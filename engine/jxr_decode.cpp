#include "engine/jxr_decode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// The codec's headers define min and max as macros; the standard headers come first.
#include <JXRGlue.h>
#undef min
#undef max

#include "engine/icc_transform.h"
#include "engine/jxr_container.h"

namespace engine {

namespace {

// Owners of the codec's handles; each release function takes the address of the handle.
struct StreamOwner {
    WMPStream* stream = nullptr;
    ~StreamOwner()
    {
        if (stream != nullptr) {
            stream->Close(&stream);
        }
    }
};

struct DecoderOwner {
    PKImageDecode* decoder = nullptr;
    ~DecoderOwner()
    {
        if (decoder != nullptr) {
            decoder->Release(&decoder);
        }
    }
};

struct ConverterOwner {
    PKFormatConverter* converter = nullptr;
    ~ConverterOwner()
    {
        if (converter != nullptr) {
            converter->Release(&converter);
        }
    }
};

// The largest decode buffer of one image. While a part is turned into PNG, the decode buffer,
// the decoded rows, the pixmap, the PNG and its copy in the package may live at once: about four
// times this, well inside a render worker's 4 GB address space beside its page. It admits some
// 178 million 8-bit RGB pixels, far beyond what a page needs at 600 dpi.
constexpr size_t max_decoded_bytes = static_cast<size_t>(512) << 20;

size_t
aligned_row(size_t bytes)
{
    return (bytes + 15) & ~static_cast<size_t>(15);
}

// The row stride of the decode buffer: the codec decodes in the source format and converts in
// place, so each row must hold the wider of the source and the target format.
size_t
decode_stride(size_t width, const PKPixelInfo& source, size_t channels)
{
    return aligned_row(std::max((width * source.cbitUnit + 7) / 8, width * channels));
}

// Copies `rows` of `stride` bytes, holding `channels` samples per pixel, into the image.
void
keep_rows(DecodedImage& image, const std::vector<unsigned char>& rows, size_t stride)
{
    size_t row = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
    image.samples.resize(row * static_cast<size_t>(image.height));
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
        std::copy_n(
            rows.begin() + static_cast<ptrdiff_t>(stride * y),
            row,
            image.samples.begin() + static_cast<ptrdiff_t>(row * y));
    }
}

// Decodes through the codec's converter into 24bppRGB or 32bppRGBA.
int
decode_converted(PKImageDecode* decoder, const PKPixelInfo& source, DecodedImage& image)
{
    ConverterOwner converter;
    const PKPixelFormatGUID& target =
        image.channels == 4 ? GUID_PKPixelFormat32bppRGBA : GUID_PKPixelFormat24bppRGB;
    if (Failed(PKCodecFactory_CreateFormatConverter(&converter.converter)) ||
        Failed(converter.converter->Initialize(converter.converter, decoder, nullptr, target))) {
        return 0;
    }
    size_t stride = decode_stride(
        static_cast<size_t>(image.width), source, static_cast<size_t>(image.channels));
    std::vector<unsigned char> rows(stride * static_cast<size_t>(image.height));
    PKRect rect = {0, 0, image.width, image.height};
    if (Failed(converter.converter->Copy(
            converter.converter, &rect, rows.data(), static_cast<U32>(stride)))) {
        return 0;
    }
    keep_rows(image, rows, stride);
    return 1;
}

// The ICC profile embedded in the stream, or none. A profile claimed larger than the stream
// cannot be in it.
std::vector<unsigned char>
embedded_profile(PKImageDecode* decoder, size_t stream_size)
{
    std::vector<unsigned char> profile;
    U32 size = 0;
    if (Failed(decoder->GetColorContext(decoder, nullptr, &size)) || size == 0 ||
        size > stream_size) {
        return profile;
    }
    profile.resize(size);
    if (Failed(decoder->GetColorContext(decoder, profile.data(), &size)) ||
        size != profile.size()) {
        profile.clear();
    }
    return profile;
}

// Maps decoded grey, RGB or CMYK samples to RGB(A) without a profile.
void
map_channels(
    const std::vector<unsigned char>& rows,
    size_t stride,
    const SampleLayout& layout,
    DecodedImage& image)
{
    size_t total = layout.colour + layout.alpha;
    size_t sample_bytes = layout.sample_bytes;
    // Each sample as 8 bits: the high byte of little-endian 16-bit samples.
    auto sample = [&](size_t y, size_t x, size_t c) -> unsigned {
        const unsigned char* at = rows.data() + stride * y + (x * total + c) * sample_bytes;
        return sample_bytes == 1 ? at[0] : at[1];
    };
    size_t width = static_cast<size_t>(image.width);
    size_t out_channels = static_cast<size_t>(image.channels);
    unsigned char* out = image.samples.data();
    for (size_t y = 0; y < static_cast<size_t>(image.height); ++y) {
        for (size_t x = 0; x < width; ++x, out += out_channels) {
            unsigned rgb[3];
            if (layout.colour == 1) {
                rgb[0] = rgb[1] = rgb[2] = sample(y, x, 0);
            } else if (layout.colour == 3) {
                for (size_t c = 0; c < 3; ++c) {
                    rgb[c] = sample(y, x, c);
                }
            } else {
                unsigned black = sample(y, x, 3);
                for (size_t c = 0; c < 3; ++c) {
                    unsigned ink = sample(y, x, c) + black;
                    rgb[c] = ink >= 255 ? 0 : 255 - ink;
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                out[c] = static_cast<unsigned char>(rgb[c]);
            }
            if (layout.alpha != 0) {
                out[3] = static_cast<unsigned char>(sample(y, x, layout.colour));
            }
        }
    }
}

// An ICC profile that may describe an image's channels, borrowed; none when `size` is 0.
struct ProfileBytes {
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// Decodes the generic channel formats in their own layout and converts them to RGB(A): through
// the first of `profiles` (the document's, then the stream's own) that fits them, else directly
// for grey, RGB and CMYK.
int
decode_channels(
    PKImageDecode* decoder,
    const PKPixelInfo& source,
    const ProfileBytes (&profiles)[2],
    DecodedImage& image)
{
    SampleLayout layout;
    size_t total = source.cChannel;
    layout.alpha = image.channels == 4 ? 1 : 0;
    layout.colour = total - layout.alpha;
    layout.sample_bytes = source.bdBitDepth == BD_8 ? 1 : source.bdBitDepth == BD_16 ? 2 : 0;
    if (layout.sample_bytes == 0 || total <= layout.alpha ||
        source.cbitUnit != total * layout.sample_bytes * 8) {
        return 0;
    }
    int mappable = layout.colour == 1 || layout.colour == 3 ||
        (layout.colour == 4 && source.cfColorFormat == CMYK);
    if (profiles[0].size == 0 && profiles[1].size == 0 && mappable == 0) {
        std::fprintf(
            stderr,
            "xps: a JPEG XR image of %zu colour channels has no colour profile for them\n",
            layout.colour);
        return 0;
    }
    size_t width = static_cast<size_t>(image.width);
    size_t height = static_cast<size_t>(image.height);
    size_t stride = aligned_row(width * total * layout.sample_bytes);
    std::vector<unsigned char> rows(stride * height);
    PKRect rect = {0, 0, image.width, image.height};
    if (Failed(decoder->Copy(decoder, &rect, rows.data(), static_cast<U32>(stride)))) {
        return 0;
    }
    image.samples.resize(width * static_cast<size_t>(image.channels) * height);
    for (const ProfileBytes& profile : profiles) {
        if (profile.size != 0 &&
            convert_to_srgb(
                profile.data,
                profile.size,
                layout,
                rows.data(),
                stride,
                width,
                height,
                image.samples.data()) != 0) {
            return 1;
        }
    }
    if (mappable == 0) {
        return 0;
    }
    map_channels(rows, stride, layout, image);
    return 1;
}

} // namespace

int
is_jxr_data(const unsigned char* data, size_t size)
{
    return size >= 3 && data[0] == 0x49 && data[1] == 0x49 && data[2] == 0xBC ? 1 : 0;
}

namespace {

// decode_jxr without its guard against exceptions.
int
decode_jxr_unguarded(
    const unsigned char* data,
    size_t size,
    const unsigned char* profile,
    size_t profile_size,
    DecodedImage& image)
{
    if (is_jxr_data(data, size) == 0) {
        return 0;
    }
    std::vector<unsigned char> safe_copy;
    if (prepare_jxr_container(data, size, safe_copy) == 0) {
        return 0;
    }
    if (!safe_copy.empty()) {
        data = safe_copy.data();
        size = safe_copy.size();
    }
    // The codec reads from the memory stream only; it never writes through the pointer.
    StreamOwner stream;
    if (Failed(CreateWS_Memory(&stream.stream, const_cast<unsigned char*>(data), size))) {
        return 0;
    }
    DecoderOwner decoder;
    if (Failed(PKImageDecode_Create_WMP(&decoder.decoder)) ||
        Failed(decoder.decoder->Initialize(decoder.decoder, stream.stream))) {
        return 0;
    }
    I32 width = 0;
    I32 height = 0;
    if (Failed(decoder.decoder->GetSize(decoder.decoder, &width, &height)) || width <= 0 ||
        height <= 0 || width > (INT_MAX - 15) / 16 || height > INT_MAX / width) {
        return 0;
    }
    PKPixelFormatGUID source_format;
    PKPixelInfo source = {};
    if (Failed(decoder.decoder->GetPixelFormat(decoder.decoder, &source_format))) {
        return 0;
    }
    source.pGUIDPixFmt = &source_format;
    if (Failed(PixelFormatLookup(&source, LOOKUP_FORWARD)) || source.cbitUnit == 0) {
        return 0;
    }
    Float x_dpi = 96;
    Float y_dpi = 96;
    decoder.decoder->GetResolution(decoder.decoder, &x_dpi, &y_dpi);

    DecodedImage decoded;
    decoded.width = width;
    decoded.height = height;
    decoded.channels = (source.grBit & PK_pixfmtHasAlpha) != 0 ? 4 : 3;
    // Neither decode path needs a larger buffer; the decoded rows are no larger either.
    size_t bytes =
        decode_stride(static_cast<size_t>(width), source, static_cast<size_t>(decoded.channels)) *
        static_cast<size_t>(height);
    if (bytes > max_decoded_bytes) {
        std::fprintf(
            stderr,
            "xps: a JPEG XR image of %dx%d pixels is too large (%zu MB, at most %zu MB)\n",
            width,
            height,
            bytes >> 20,
            max_decoded_bytes >> 20);
        return 0;
    }
    decoded.x_dpi = x_dpi > 0 ? x_dpi : 96;
    decoded.y_dpi = y_dpi > 0 ? y_dpi : 96;
    // With an alpha plane the decoder must be told to decode it too.
    decoder.decoder->WMP.wmiSCP.uAlphaMode = decoded.channels == 4 ? 2 : 0;
    if (decode_converted(decoder.decoder, source, decoded) == 0) {
        std::vector<unsigned char> embedded = embedded_profile(decoder.decoder, size);
        const ProfileBytes profiles[2] = {
            {profile, profile != nullptr ? profile_size : 0}, {embedded.data(), embedded.size()}};
        if (decode_channels(decoder.decoder, source, profiles, decoded) == 0) {
            return 0;
        }
    }
    image = std::move(decoded);
    return 1;
}

} // namespace

int
decode_jxr(const unsigned char* data, size_t size, DecodedImage& image) noexcept
{
    return decode_jxr(data, size, nullptr, 0, image);
}

int
decode_jxr(
    const unsigned char* data,
    size_t size,
    const unsigned char* profile,
    size_t profile_size,
    DecodedImage& image) noexcept
{
    // Called from inside the renderer's error frames (setjmp and longjmp), which an exception
    // must never cross: a failed allocation only leaves this image out.
    try {
        return decode_jxr_unguarded(data, size, profile, profile_size, image);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "xps: out of memory decoding a JPEG XR image\n");
    } catch (...) {
        std::fprintf(stderr, "xps: a JPEG XR image failed to decode\n");
    }
    return 0;
}

} // namespace engine
