// The module read cache in-process against the simulated chip, with the module in RAM: the slots
// answer what they read until the cache is emptied, and a seventeenth slot evicts the first.
#include "commands/read_cache.h"

#include "tests/commands/programming_fixture.h"

namespace {

using ReadCacheTest = ProgrammingTest;

TEST_F(ReadCacheTest, CachedReadsMatchTheModuleAcrossSlots) {
    invalidate_module_cache();
    for (uint32_t offset : {0u, 0x3FFu, 0x17u, 0x200u, 0x3F0u, 0x10u}) {
        EXPECT_EQ(read_module_byte_cached(module_ + offset), pattern(offset)) << offset;
    }
    // Written behind the cache's back: still the old byte until the cache is emptied.
    bdm_write_byte(module_ + 0x20, 0x00);
    EXPECT_EQ(read_module_byte_cached(module_ + 0x20), pattern(0x20));
    invalidate_module_cache();
    EXPECT_EQ(read_module_byte_cached(module_ + 0x20), 0x00);
}

TEST_F(ReadCacheTest, SeventeenSlotsEvictTheFirst) {
    invalidate_module_cache();
    read_module_byte_cached(module_);
    bdm_write_byte(module_, 0x00);
    for (uint32_t slot = 1; slot <= CACHE_SLOT_COUNT; ++slot) {
        read_module_byte_cached(ram() + 0x2000 + slot * CACHE_SLOT_SIZE % 0x4000);
    }
    EXPECT_EQ(read_module_byte_cached(module_), 0x00);
}

}  // namespace
