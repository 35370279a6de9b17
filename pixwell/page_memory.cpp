#include "pixwell/page_memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace pixwell {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t mapped_from = std::size_t{4} << 20; // smaller blocks come from malloc

std::size_t
rounded(std::size_t bytes)
{
    return (bytes + huge_page - 1) & ~(huge_page - 1);
}

} // namespace

void*
map_page_memory(std::size_t bytes)
{
    if (bytes < mapped_from)
        return std::malloc(bytes ? bytes : 1);
    const std::size_t size = rounded(bytes);
    if (size < bytes || size + huge_page < size)
        return nullptr;
    // Map one huge page more than needed, then trim both ends to a 2 MB aligned block.
    void* mapped = ::mmap(
        nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    const std::size_t tail = (start + size + huge_page) - (aligned + size);
    if (tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void
unmap_page_memory(void* block, std::size_t bytes)
{
    if (block == nullptr)
        return;
    if (bytes < mapped_from)
        std::free(block);
    else
        ::munmap(block, rounded(bytes));
}

} // namespace pixwell
