#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace pixwell {

// Memory for whole pages. A 600 dpi page is about 100 MB, and faulting that in 4 KB pages costs
// more than reading the file; large blocks are therefore mapped on 2 MB boundaries and offered
// to the kernel for huge pages, and the last freed blocks are kept for the next pages of the
// batch. Elements are default-initialised: a resize neither clears nor keeps the contents, so
// every user writes all it asks for.
void* map_page_memory(std::size_t bytes);
void unmap_page_memory(void* block, std::size_t bytes);

template <typename T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept
    {
    }

    T*
    allocate(std::size_t count)
    {
        if (count > SIZE_MAX / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* block = map_page_memory(count * sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }
    void
    deallocate(T* block, std::size_t count) noexcept
    {
        unmap_page_memory(block, count * sizeof(T));
    }
    template <typename U>
    void
    construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void
    construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(static_cast<Args&&>(args)...);
    }
    template <typename U>
    bool
    operator==(const PageAllocator<U>&) const noexcept
    {
        return true;
    }
};

using PixelBytes = std::vector<std::uint8_t, PageAllocator<std::uint8_t>>;

} // namespace pixwell
