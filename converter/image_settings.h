#pragma once

#include <cstdint>

namespace converter {

// Sends the run's resolution, compression, format, quality and fitted bit depth to one job.
void apply_image_options(std::int32_t job);

} // namespace converter
