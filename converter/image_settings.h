#pragma once

#include <cstdint>

namespace converter {

// Sends the run's resolution, compression, format, quality and bit depth to one job. The bit
// depth is first fitted to the format (JPG takes 7 and 24, GIF everything below 24), and the
// fitted code is written back into options.bits, where it stays for the rest of the run.
void apply_image_options(std::int32_t job);

} // namespace converter
