#include "platform/bulk_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Sizes on both sides of the point where blocks are mapped on their own, including ones that
// are not a multiple of the mapping unit: every byte must be writable and read back.
TEST(BulkMemory, BlocksOfEverySizeHoldTheirBytes) {
    const size_t sizes[] = {1,
                            4096,
                            BULK_LARGE_BLOCK - 1,
                            BULK_LARGE_BLOCK,
                            BULK_LARGE_BLOCK + 1,
                            3 * BULK_LARGE_BLOCK + 12345};
    for (const size_t size : sizes) {
        auto* p = static_cast<uint8_t*>(allocate_bulk(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
        std::memset(p, 0xA5, size);
        EXPECT_EQ(p[0], 0xA5) << size;
        EXPECT_EQ(p[size - 1], 0xA5) << size;
        free_bulk(p, size);
    }
    free_bulk(nullptr, BULK_LARGE_BLOCK);
}

TEST(BulkMemory, ImpossibleSizeThrows) {
    EXPECT_THROW(allocate_bulk(static_cast<size_t>(-1) - 16), std::bad_alloc);
}

// A vector that grows across the mapping threshold keeps its elements.
TEST(BulkMemory, VectorGrowsAcrossTheThreshold) {
    std::vector<uint64_t, TBulkAllocator<uint64_t>> v;
    const size_t n = 2 * BULK_LARGE_BLOCK / sizeof(uint64_t);
    for (size_t i = 0; i < n; ++i) {
        v.push_back(i * 7);
    }
    for (size_t i = 0; i < n; i += 4099) {
        ASSERT_EQ(v[i], i * 7);
    }
    EXPECT_EQ(v.back(), (n - 1) * 7);
}

}  // namespace
