#include "converter/image_settings.h"

namespace converter {

void
apply_image_options(std::int32_t)
{
}

}  // namespace converter
