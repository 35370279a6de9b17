#include "engine/jxr_decode.h"

#include <algorithm>
#include <climits>

// The codec's headers define min and max as macros; the standard headers come first.
#include <JXRGlue.h>
#undef min
#undef max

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

} // namespace

int
is_jxr_data(const unsigned char* data, size_t size)
{
    return size >= 3 && data[0] == 0x49 && data[1] == 0x49 && data[2] == 0xBC ? 1 : 0;
}

int
decode_jxr(const unsigned char* data, size_t size, DecodedImage& image)
{
    if (is_jxr_data(data, size) == 0) {
        return 0;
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
    decoder.decoder->WMP.wmiSCP.uAlphaMode = 0; // the colour planes only
    I32 width = 0;
    I32 height = 0;
    if (Failed(decoder.decoder->GetSize(decoder.decoder, &width, &height)) || width <= 0 ||
        height <= 0 || width > (INT_MAX - 3) / 3) {
        return 0;
    }
    Float x_dpi = 96;
    Float y_dpi = 96;
    decoder.decoder->GetResolution(decoder.decoder, &x_dpi, &y_dpi);

    ConverterOwner converter;
    if (Failed(PKCodecFactory_CreateFormatConverter(&converter.converter)) ||
        Failed(converter.converter->Initialize(
            converter.converter, decoder.decoder, nullptr, GUID_PKPixelFormat24bppRGB))) {
        return 0;
    }
    // The converter decodes into the buffer in the source format and converts in place, so each
    // row must hold the wider of the two formats.
    PKPixelInfo source_info = {};
    PKPixelFormatGUID source_format;
    if (Failed(decoder.decoder->GetPixelFormat(decoder.decoder, &source_format))) {
        return 0;
    }
    source_info.pGUIDPixFmt = &source_format;
    if (Failed(PixelFormatLookup(&source_info, LOOKUP_FORWARD)) || source_info.cbitUnit == 0) {
        return 0;
    }
    size_t source_row = (static_cast<size_t>(width) * source_info.cbitUnit + 7) / 8;
    size_t stride = std::max(source_row, static_cast<size_t>(width) * 3);
    stride = (stride + 15) & ~static_cast<size_t>(15);
    std::vector<unsigned char> rows(stride * static_cast<size_t>(height));
    PKRect rect = {0, 0, width, height};
    if (Failed(converter.converter->Copy(
            converter.converter, &rect, rows.data(), static_cast<U32>(stride)))) {
        return 0;
    }
    image.width = width;
    image.height = height;
    image.x_dpi = x_dpi > 0 ? x_dpi : 96;
    image.y_dpi = y_dpi > 0 ? y_dpi : 96;
    image.rgb.resize(static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
    for (I32 y = 0; y < height; ++y) {
        const unsigned char* from = rows.data() + stride * static_cast<size_t>(y);
        std::copy(
            from,
            from + static_cast<size_t>(width) * 3,
            image.rgb.begin() +
                static_cast<ptrdiff_t>(static_cast<size_t>(width) * 3 * static_cast<size_t>(y)));
    }
    return 1;
}

} // namespace engine
