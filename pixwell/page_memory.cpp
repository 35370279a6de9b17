#include "pixwell/page_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

namespace pixwell {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t mapped_from = std::size_t{4} << 20; // smaller blocks come from malloc

std::size_t
rounded(std::size_t bytes)
{
    return (bytes + huge_page - 1) & ~(huge_page - 1);
}

// The last freed blocks, kept for the next page: fresh memory must be faulted in and cleared by
// the kernel, which costs as much as reading a page file, and a batch asks for the same sizes
// page after page. Jobs on several threads at once each hold a page and its reduced or encoded
// form, so up to eight blocks are kept, the newest first, as long as they make no more than
// kept_limit bytes together.
struct Kept {
    void* block = nullptr;
    std::size_t size = 0;
};
constexpr std::size_t kept_count = 8;
constexpr std::size_t kept_limit = std::size_t{1} << 30;
std::mutex kept_lock;
Kept kept[kept_count];

void*
map_fresh(std::size_t size)
{
    // Map one huge page more than needed, then trim both ends to a 2 MB aligned block.
    void* mapped = ::mmap(
        nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    const std::size_t tail = (start + size + huge_page) - (aligned + size);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

void*
map_page_memory(std::size_t bytes)
{
    if (bytes < mapped_from) {
        return std::malloc(bytes ? bytes : 1);
    }
    const std::size_t size = rounded(bytes);
    if (size < bytes || size + huge_page < size) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        for (Kept& k : kept) {
            if (k.block != nullptr && k.size == size) {
                void* block = k.block;
                k = Kept{};
                return block;
            }
        }
    }
    return map_fresh(size);
}

void
unmap_page_memory(void* block, std::size_t bytes)
{
    if (block == nullptr) {
        return;
    }
    if (bytes < mapped_from) {
        std::free(block);
        return;
    }
    const std::size_t size = rounded(bytes);
    Kept evicted[kept_count];
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        // The newest goes first; the oldest make way, and so do those beyond the limit.
        Kept moving{block, size};
        std::size_t total = 0;
        for (Kept& k : kept) {
            std::swap(moving, k);
            total += k.size;
            if (total > kept_limit && k.block != nullptr) {
                total -= k.size;
                evicted[count++] = k;
                k = Kept{};
            }
        }
        if (moving.block != nullptr) {
            evicted[count++] = moving;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        ::munmap(evicted[i].block, evicted[i].size);
    }
}

} // namespace pixwell
