/*
 * Sends the run's image settings to one image-library job, one numeric option each with no text.
 * Resolution, compression, format and quality go as they stand. Bit depth goes last, after it is
 * fitted to the format just sent. The grey codes 3 and 7 then go as a variant flag followed by the
 * plain depth 4 or 8.
 */
#include "converter/image_settings.h"

#include "converter/options.h"
#include "imaging/image_library.h"

namespace converter {

namespace {

void
send_option(std::int32_t job, std::int32_t id, std::int32_t number)
{
    imaging::img_set_option(job, id, nullptr, number, 0);
}

// The bit-depth code a format can take: JPG keeps 7 and 24, GIF everything below 24.
std::int32_t
fit_bits_to_format(std::int32_t bits, std::int32_t format)
{
    if (format == imaging::FORMAT_JPG) {
        // For JPG any other code, such as 8 or 1, becomes 24.
        return (bits == 7 || bits == 24) ? bits : 24;
    }
    if (format == imaging::FORMAT_GIF) {
        // For GIF a request for 24 bits becomes 8.
        return (bits == 1 || bits == 3 || bits == 4 || bits == 7 || bits == 8) ? bits : 8;
    }
    return bits;
}

} // namespace

void
apply_image_options(std::int32_t job)
{
    send_option(job, imaging::IMG_OPT_X_DPI, options.x_dpi);
    send_option(job, imaging::IMG_OPT_Y_DPI, options.y_dpi);
    send_option(job, imaging::IMG_OPT_COMPRESSION, options.compression);
    send_option(job, imaging::IMG_OPT_FORMAT, options.format);
    send_option(job, imaging::IMG_OPT_QUALITY, options.quality);

    options.bits = fit_bits_to_format(options.bits, options.format);
    // Codes 3 and 7 are the grey forms of 4 and 8 bits.
    switch (options.bits) {
        case 3:
            // For example, JPG with code 7 keeps 7, which sends variant 1 and then 8 bits.
            send_option(job, imaging::IMG_OPT_BITS_VARIANT, 1);
            send_option(job, imaging::IMG_OPT_BITS, 4);
            break;
        case 7:
            send_option(job, imaging::IMG_OPT_BITS_VARIANT, 1);
            send_option(job, imaging::IMG_OPT_BITS, 8);
            break;
        default:
            // Every other code, such as 1, 4, 8 or 24, is sent as it stands, with no variant
            // option.
            send_option(job, imaging::IMG_OPT_BITS, options.bits);
            break;
    }
}

} // namespace converter
