/*
 * Tunes glibc malloc through mallopt, clamping each byte count into 0..INT_MAX because mallopt
 * takes an int.
 */
#include "platform/memory.h"

#include <climits>
#include <malloc.h>

namespace platform {

void
keep_freed_memory(long block_bytes, long trim_bytes)
{
    const auto clamp = [](long value) {
        return value < 0 ? 0 : (value > INT_MAX ? INT_MAX : static_cast<int>(value));
    };
    mallopt(M_MMAP_THRESHOLD, clamp(block_bytes));
    mallopt(M_TRIM_THRESHOLD, clamp(trim_bytes));
}

} // namespace platform
