#include "pixwell/writer_registry.h"

namespace pixwell {

const ImageWriter*
lookup_writer(std::int32_t format)
{
    // The one list of formats, in format-code order.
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
    for (const ImageWriter* writer : writers)
        if (writer->format == format)
            return writer;
    return nullptr;
}

} // namespace pixwell
