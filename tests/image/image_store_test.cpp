/*
 * Tests the shared object-record store. Records are kept sorted by signed address, and ties are
 * placed as a walk over a linked list would place them. The record cursor and the byte cursor walk
 * the records in that order. The fixture clears the store before and after each test because the
 * store is global state. Every put fills its record with its tag byte, so the first data byte read
 * back tells which put a record came from.
 */
#include "image/image_store.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <utility>
#include <vector>

namespace {

// (address, first data byte) of each record, in iteration order.
using TOrder = std::vector<std::pair<int32_t, uint8_t>>;

// Rewinds and reads every record, keeping its address and first data byte; a zero-length record
// gives 0 as its byte.
TOrder records_in_order() {
    TOrder order;
    image_rewind();
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    while (image_next_record(address, length, bytes)) {
        order.emplace_back(address, bytes.empty() ? 0 : bytes[0]);
    }
    return order;
}

// The sorted insertion as a walk over a linked list: the reference for order and ties.
class TListModel {
public:
    // A new record goes after the last record with a smaller address, so it lands before earlier
    // records of its own address. A tie with the head is the exception: the walk starts at the
    // head, so the record lands just after it. Example: three puts at 0x10 give the order 1, 3, 2.
    void put(int32_t a, uint8_t tag) {
        if (list_.empty() || a < list_.front().first) {
            list_.emplace_front(a, tag);
            return;
        }
        // A tie with the tail is not greater than it, so it falls through to the walk and goes
        // before the tail.
        if (a > list_.back().first) {
            list_.emplace_back(a, tag);
            return;
        }
        auto p = list_.begin();
        for (auto next = std::next(p); next != list_.end() && next->first < a; ++next) {
            p = next;
        }
        list_.emplace(std::next(p), a, tag);
    }
    TOrder order() const { return {list_.begin(), list_.end()}; }

private:
    std::list<std::pair<int32_t, uint8_t>> list_;
};

class ImageStore : public ::testing::Test {
protected:
    void SetUp() override { clear_image(); }
    void TearDown() override { clear_image(); }
    // Each of the `length` bytes is `tag`, so reading any byte of the record identifies the put.
    void put(int32_t address, uint8_t tag, size_t length = 1) {
        const std::vector<uint8_t> data(length, tag);
        ASSERT_TRUE(PUT_OBJECT_RECORD(address, data));
    }
};

TEST_F(ImageStore, TiePlacements) {
    struct TCase {
        const char* what;
        std::vector<int32_t> puts;  // tags are the put order, 1, 2, 3, ...
        TOrder want;
    };
    const TCase cases[] = {
        {"same address as the only record goes after it", {0x10, 0x10}, {{0x10, 1}, {0x10, 2}}},
        {"ties with the head follow the head, latest first",
         {0x10, 0x10, 0x10},
         {{0x10, 1}, {0x10, 3}, {0x10, 2}}},
        {"tie with the tail goes before it", {0x10, 0x20, 0x20}, {{0x10, 1}, {0x20, 3}, {0x20, 2}}},
        {"a displaced head stays first of its address",
         {0x10, 0x10, 0x08, 0x10},
         {{0x08, 3}, {0x10, 4}, {0x10, 1}, {0x10, 2}}},
        {"descending", {0x30, 0x20, 0x10}, {{0x10, 3}, {0x20, 2}, {0x30, 1}}},
        {"negative addresses sort first", {0x10, -0x10}, {{-0x10, 2}, {0x10, 1}}},
    };
    // Cleared for each case, since the fixture clears the store only once per test.
    for (const auto& c : cases) {
        clear_image();
        uint8_t tag = 1;
        for (int32_t a : c.puts) {
            put(a, tag++);
        }
        EXPECT_EQ(records_in_order(), c.want) << c.what;
    }
}

// Random puts with many equal addresses, checked against the list walk.
TEST_F(ImageStore, OrderMatchesListWalk) {
    // The fixed seed gives the same rounds on every run, so a failing round and put number can be
    // reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        clear_image();
        TListModel model;
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            // Addresses run from -2 to 5: eight values over up to 40 puts force many ties and
            // include negatives.
            const auto a = static_cast<int32_t>(rng() % 8) - 2;
            // Tags are the put index, at most 39, so every record in a round has a distinct tag.
            const auto tag = static_cast<uint8_t>(i);
            put(a, tag);
            model.put(a, tag);
            // Checking after about one put in four catches a wrong order at the put that caused
            // it, not only at the end of the round.
            if (rng() % 4 == 0) {
                ASSERT_EQ(records_in_order(), model.order()) << "round " << round << " put " << i;
            }
        }
        ASSERT_EQ(records_in_order(), model.order()) << "round " << round;
    }
}

TEST_F(ImageStore, ByteIterationWalksRecordsInOrder) {
    put(0x2000, 0xBB, 2);
    put(0x1000, 0xAA, 3);
    // Positions the byte cursor; image_next_byte returns false until something positions it.
    ASSERT_TRUE(image_first_record());
    std::vector<std::pair<int32_t, uint8_t>> got;
    int32_t address = 0;
    uint8_t byte = 0;
    while (image_next_byte(address, byte)) {
        got.emplace_back(address, byte);
    }
    const TOrder want = {
        {0x1000, 0xAA}, {0x1001, 0xAA}, {0x1002, 0xAA}, {0x2000, 0xBB}, {0x2001, 0xBB}};
    EXPECT_EQ(got, want);
    // After the last byte, the outputs are set to address -1 and byte 0.
    EXPECT_EQ(address, -1);
    EXPECT_EQ(byte, 0);

    // Rewinding restarts at the first byte; nothing is returned twice.
    image_rewind();
    got.clear();
    while (image_next_byte(address, byte)) {
        got.emplace_back(address, byte);
    }
    EXPECT_EQ(got, want);
}

TEST_F(ImageStore, CursorsNeedPositioning) {
    int32_t address = 0;
    uint8_t byte = 0;
    // An empty store has no first record to position on.
    EXPECT_FALSE(image_first_record());
    EXPECT_FALSE(image_next_byte(address, byte));

    put(0x100, 1);
    // A put after positioning drops the cursor, so the next image_next_byte fails.
    EXPECT_FALSE(image_next_byte(address, byte)) << "storing ends any iteration";
    ASSERT_TRUE(image_first_record());
    clear_image();
    EXPECT_FALSE(image_next_byte(address, byte)) << "clearing ends any iteration";
    EXPECT_EQ(image_record_count(), 0u);
}

TEST_F(ImageStore, ZeroLengthRecordEndsByteIteration) {
    put(0x10, 1);
    // An empty span stores a record of length 0 between the two one-byte records.
    ASSERT_TRUE(PUT_OBJECT_RECORD(0x20, {}));
    put(0x30, 3);
    image_rewind();
    int32_t address = 0;
    uint8_t byte = 0;
    EXPECT_TRUE(image_next_byte(address, byte));
    // Byte iteration stops at the zero-length record, so the byte at 0x30 is never returned, and
    // later calls stay false.
    EXPECT_FALSE(image_next_byte(address, byte));
    EXPECT_FALSE(image_next_byte(address, byte));
}

TEST_F(ImageStore, RecordLongerThanARunIsRefused) {
    // One byte more than MAX_OBJECT_RECORD is refused and stores nothing; exactly
    // MAX_OBJECT_RECORD is accepted.
    const std::vector<uint8_t> data(MAX_OBJECT_RECORD + 1, 0);
    EXPECT_FALSE(PUT_OBJECT_RECORD(0, data));
    EXPECT_EQ(image_record_count(), 0u);
    EXPECT_TRUE(PUT_OBJECT_RECORD(0, std::span(data).first(MAX_OBJECT_RECORD)));
}

}  // namespace
