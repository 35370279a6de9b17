/*
 * Converts decoded image rows through an ICC profile to 8-bit sRGB with the thread-safe lcms2 API,
 * where every call names its context. convert_to_srgb first rejects layouts and sizes the library
 * cannot take. It then opens the source profile, checks its channel count, builds an sRGB profile
 * and one transform, and runs that transform over all rows at once. The owner structs release each
 * handle with its context when the function returns on any path.
 */
#include "engine/icc_transform.h"

#include <lcms2mt.h>

#include <climits>
#include <cstdio>

namespace engine {

namespace {

// Owners of the colour engine's handles, each released in its own context.
struct ContextOwner {
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    ~ContextOwner()
    {
        if (context != nullptr) {
            cmsDeleteContext(context);
        }
    }
};

struct ProfileOwner {
    cmsContext context;
    cmsHPROFILE profile;
    ~ProfileOwner()
    {
        if (profile != nullptr) {
            cmsCloseProfile(context, profile);
        }
    }
};

struct TransformOwner {
    cmsContext context;
    cmsHTRANSFORM transform;
    ~TransformOwner()
    {
        if (transform != nullptr) {
            cmsDeleteTransform(context, transform);
        }
    }
};

} // namespace

int
convert_to_srgb(
    const unsigned char* profile,
    size_t profile_size,
    const SampleLayout& layout,
    const unsigned char* rows,
    size_t stride,
    size_t width,
    size_t height,
    unsigned char* out) noexcept
{
    // For example, CMYK with alpha in 16-bit samples is (4 + 1) * 2 = 10 bytes a pixel in, and
    // each output row is width * 4 bytes.
    size_t pixel_bytes = (layout.colour + layout.alpha) * layout.sample_bytes;
    size_t out_row = width * (3 + layout.alpha);
    // The colour engine takes 32-bit sizes and at most 15 channels.
    if (layout.colour == 0 || layout.colour > 15 || layout.alpha > 1 ||
        (layout.sample_bytes != 1 && layout.sample_bytes != 2) || profile_size > UINT_MAX ||
        width > UINT_MAX || height > UINT_MAX || stride > UINT_MAX || out_row > UINT_MAX ||
        stride < width * pixel_bytes) {
        return 0;
    }
    // Owners are destroyed in reverse order of declaration, so the transform and profiles are
    // released before the context they were made in is deleted.
    ContextOwner owner;
    if (owner.context == nullptr) {
        return 0;
    }
    cmsContext context = owner.context;
    ProfileOwner source{
        context,
        cmsOpenProfileFromMem(context, profile, static_cast<cmsUInt32Number>(profile_size))};
    if (source.profile == nullptr) {
        std::fprintf(stderr, "xps: the colour profile of a JPEG XR image cannot be read\n");
        return 0;
    }
    // A CMYK profile answers 4, so it only fits a layout with four colour samples.
    cmsInt32Number channels =
        cmsChannelsOfColorSpace(context, cmsGetColorSpace(context, source.profile));
    if (channels != static_cast<cmsInt32Number>(layout.colour)) {
        std::fprintf(
            stderr,
            "xps: the colour profile of a JPEG XR image is for %d channels, the image has %zu\n",
            channels,
            layout.colour);
        return 0;
    }
    ProfileOwner srgb{context, cmsCreate_sRGBProfile(context)};
    if (srgb.profile == nullptr) {
        return 0;
    }
    // Any colour space of that many channels; the alpha sample rides along as an extra one.
    cmsUInt32Number input = CHANNELS_SH(static_cast<cmsUInt32Number>(layout.colour)) |
        EXTRA_SH(static_cast<cmsUInt32Number>(layout.alpha)) |
        BYTES_SH(static_cast<cmsUInt32Number>(layout.sample_bytes));
    // Output is 8 bits per sample even when the input samples are 16 bits.
    cmsUInt32Number output = layout.alpha != 0 ? TYPE_RGBA_8 : TYPE_RGB_8;
    // As the renderer draws images: relative colorimetric with black point compensation.
    cmsUInt32Number flags =
        cmsFLAGS_BLACKPOINTCOMPENSATION | (layout.alpha != 0 ? cmsFLAGS_COPY_ALPHA : 0);
    TransformOwner transform{
        context,
        cmsCreateTransform(
            context,
            source.profile,
            input,
            srgb.profile,
            output,
            INTENT_RELATIVE_COLORIMETRIC,
            flags)};
    if (transform.transform == nullptr) {
        std::fprintf(stderr, "xps: the colour profile of a JPEG XR image gives no conversion\n");
        return 0;
    }
    // The strides let input rows carry padding while output rows stay packed; the two zeros are
    // per-plane strides, which only planar formats use.
    cmsDoTransformLineStride(
        context,
        transform.transform,
        rows,
        out,
        static_cast<cmsUInt32Number>(width),
        static_cast<cmsUInt32Number>(height),
        static_cast<cmsUInt32Number>(stride),
        static_cast<cmsUInt32Number>(out_row),
        0,
        0);
    return 1;
}

} // namespace engine
