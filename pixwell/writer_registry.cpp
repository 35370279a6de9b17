/*
 * Keeps one static table of the image writers and finds a writer by its format code by scanning
 * that table.
 */
#include "pixwell/writer_registry.h"

namespace pixwell {

std::span<const ImageWriter* const>
registered_writers()
{
    // The one list of formats.
    static const ImageWriter* const writers[] = {
        bmp_writer(),
        emf_writer(),
        wmf_writer(),
        jpg_writer(),
        png_writer(),
        gif_writer(),
        tiff_writer(),
        pcx_writer(),
    };
    // The array is built on the first call and lives until the program exits, so the span returned
    // stays valid.
    return writers;
}

const ImageWriter*
lookup_writer(std::int32_t format)
{
    for (const ImageWriter* writer : registered_writers()) {
        // The first writer whose code matches is returned.
        if (writer->format == format) {
            return writer;
        }
    }
    return nullptr;
}

} // namespace pixwell
