#pragma once

namespace platform {

// Keeps freed memory in the process for reuse instead of handing large blocks back to the
// kernel: buffers of up to `block_bytes` come from the heap, and the heap is trimmed only beyond
// `trim_bytes` of free memory at its top. Fresh memory costs a page fault per page, which a batch
// that asks for the same sizes page after page need not pay again.
void keep_freed_memory(long block_bytes, long trim_bytes);

} // namespace platform
