// Memory for bulk data that is filled once and read in long runs: the loaded image's bytes and
// record list, and the sort's key arrays.
//
// Contract:
// - allocate_bulk(bytes) answers uninitialised memory aligned for any object, or throws
//   std::bad_alloc. Large blocks (BULK_LARGE_BLOCK and up) are mapped on their own and asked to be
//   backed by huge pages where the system offers them, so filling them costs a handful of page
//   faults instead of one per 4 KiB; untouched parts of such a block cost no memory.
// - free_bulk(p, bytes) returns a block with the size it was allocated with; nullptr is ignored.
// - TBulkAllocator<T> puts std::vector and friends on these functions.
#pragma once

#include <cstddef>
#include <new>

constexpr size_t BULK_LARGE_BLOCK = size_t{2} << 20;

void* allocate_bulk(size_t bytes);
void free_bulk(void* p, size_t bytes) noexcept;

template <typename T>
struct TBulkAllocator {
    using value_type = T;

    TBulkAllocator() = default;
    template <typename U>
    TBulkAllocator(const TBulkAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(allocate_bulk(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { free_bulk(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const TBulkAllocator<U>&) const noexcept {
        return true;
    }
};
