#include "platform/bulk_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;
// More than any machine can map; refused before the size is rounded or handed to the heap.
constexpr size_t MAX_BULK = size_t{1} << 46;

size_t mapped_size(size_t bytes) {
    return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}

// Maps a huge-page multiple with one huge page of slack, then trims the slack so that the block
// starts on a huge-page boundary: only aligned ranges can be backed by huge pages.
void* map_aligned(size_t size) {
    void* raw = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const size_t head = aligned - start;
    if (head > 0) {
        ::munmap(raw, head);
    }
    ::munmap(reinterpret_cast<void*>(aligned + size), HUGE_PAGE - head);
    return reinterpret_cast<void*>(aligned);
}

// Under AddressSanitizer every block comes from the checked heap, so overruns are still caught.
#if defined(__SANITIZE_ADDRESS__)
#define BULK_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BULK_FROM_HEAP 1
#endif
#endif
#ifndef BULK_FROM_HEAP
#define BULK_FROM_HEAP 0
#endif

bool from_heap(size_t bytes) {
    return BULK_FROM_HEAP || bytes < BULK_LARGE_BLOCK;
}

}  // namespace

void* allocate_bulk(size_t bytes) {
    if (bytes > MAX_BULK) {
        throw std::bad_alloc();
    }
    if (from_heap(bytes)) {
        return ::operator new(bytes);
    }
    const size_t size = mapped_size(bytes);
    void* block = map_aligned(size);
#ifdef MADV_HUGEPAGE
    ::madvise(block, size, MADV_HUGEPAGE);  // advice only: without it the block still works
#endif
    return block;
}

void free_bulk(void* p, size_t bytes) noexcept {
    if (p == nullptr) {
        return;
    }
    if (from_heap(bytes)) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, mapped_size(bytes));
}
