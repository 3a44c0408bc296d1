#include "image/image_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr size_t DATA_BLOCK_SIZE = 64 * 1024;

struct TObjectRecord {
    int32_t address = 0;
    uint16_t length = 0;
    // Among records of equal address the one with the larger stamp comes first: the latest
    // stored, or the former head at the moment a smaller address displaced it.
    uint32_t stamp = 0;
    const uint8_t* data = nullptr;  // `length` bytes in the store's data blocks
};

// Record bytes, packed back to back with no room to spare in large blocks: one allocation per
// block instead of one per record, and clearing frees a handful of blocks.
class TDataBlocks {
public:
    const uint8_t* copy(std::span<const uint8_t> bytes) {
        if (blocks_.empty() || DATA_BLOCK_SIZE - used_ < bytes.size()) {
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(DATA_BLOCK_SIZE));
            used_ = 0;
        }
        uint8_t* at = blocks_.back().get() + used_;
        if (!bytes.empty()) {
            std::memcpy(at, bytes.data(), bytes.size());
        }
        used_ += bytes.size();
        return at;
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t used_ = 0;
};

struct TImageStore {
    std::vector<TObjectRecord> records;  // in list order while `sorted`
    TDataBlocks data_blocks;
    bool sorted = true;
    size_t head = 0;  // index of the head record (0 once sorted)
    uint32_t next_stamp = 0;

    size_t record_cursor = 0;
    bool cursors_valid = false;

    // Byte cursor.
    bool byte_valid = false;
    int32_t byte_address = 0;
    std::span<const uint8_t> byte_data;
    size_t byte_position = 0;
};

TImageStore image;

// One number per record that orders the others as the list does: by address (signed), and
// among equal addresses the larger stamp first.
uint64_t order_key(const TObjectRecord& r) {
    const uint64_t address = static_cast<uint32_t>(r.address) ^ 0x80000000u;
    return (address << 32) | (0xFFFFFFFFu - r.stamp);
}

using TKeyed = std::pair<uint64_t, uint32_t>;  // order key, index into the records

// Least-significant-digit radix sort by key, one byte per pass; bytes that are the same in
// every key (the high bytes of small addresses and stamps) need no pass.
void radix_sort(std::vector<TKeyed>& keys) {
    std::array<std::array<size_t, 256>, 8> counts{};
    for (const auto& k : keys) {
        for (unsigned d = 0; d < 8; ++d) {
            ++counts[d][(k.first >> (8 * d)) & 0xFF];
        }
    }
    std::vector<TKeyed> spare(keys.size());
    for (unsigned d = 0; d < 8; ++d) {
        auto& count = counts[d];
        if (std::find(count.begin(), count.end(), keys.size()) != count.end()) {
            continue;
        }
        size_t start = 0;
        for (auto& c : count) {
            start += std::exchange(c, start);
        }
        for (const auto& k : keys) {
            spare[count[(k.first >> (8 * d)) & 0xFF]++] = k;
        }
        keys.swap(spare);
    }
}

// The head first, then the others in key order; the records are gathered in their final order.
void put_in_order() {
    if (image.sorted) {
        return;
    }
    const auto& records = image.records;
    std::vector<TKeyed> keys;
    keys.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        if (i != image.head) {
            keys.emplace_back(order_key(records[i]), static_cast<uint32_t>(i));
        }
    }
    radix_sort(keys);
    std::vector<TObjectRecord> ordered;
    ordered.reserve(records.capacity());
    ordered.push_back(records[image.head]);
    for (const auto& key : keys) {
        ordered.push_back(records[key.second]);
    }
    image.records = std::move(ordered);
    image.sorted = true;
    image.head = 0;
}

void invalidate_cursors() {
    image.cursors_valid = false;
    image.byte_valid = false;
    image.byte_data = {};
    image.byte_position = 0;
}

// Whether a record at `address` lands at the end of the list as it stands.
bool goes_last(int32_t address) {
    const auto& records = image.records;
    if (!image.sorted) {
        return false;
    }
    const int32_t last = records.back().address;
    return address > last || (records.size() == 1 && address == last);
}

// Keeps the head's place: a smaller address displaces the head, which then ranks as if stored
// now (first among its equals); any other record out of ascending order calls for a sort.
void place(const TObjectRecord& record) {
    auto& records = image.records;
    if (records.empty()) {
        image.head = 0;
    } else if (record.address < records[image.head].address) {
        records[image.head].stamp = record.stamp;
        image.head = records.size();
        image.sorted = false;
    } else if (!goes_last(record.address)) {
        image.sorted = false;
    }
}

}  // namespace

void clear_image() {
    image = TImageStore{};
}

bool PUT_OBJECT_RECORD(int32_t address, std::span<const uint8_t> bytes) {
    if (bytes.size() > MAX_OBJECT_RECORD) {
        return false;
    }
    invalidate_cursors();
    TObjectRecord record;
    record.address = address;
    record.length = static_cast<uint16_t>(bytes.size());
    try {
        if (image.records.size() == image.records.capacity()) {
            image.records.reserve(std::max<size_t>(64, 2 * image.records.capacity()));
        }
        record.data = image.data_blocks.copy(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    record.stamp = image.next_stamp++;
    place(record);
    image.records.push_back(record);
    return true;
}

void image_rewind() {
    put_in_order();
    image.record_cursor = 0;
    image.cursors_valid = true;
    image.byte_valid = true;
    image.byte_data = {};
    image.byte_position = 0;
}

bool image_first_record() {
    image_rewind();
    uint16_t length = 0;
    if (!image_next_record(image.byte_address, length, image.byte_data)) {
        invalidate_cursors();
        return false;
    }
    return true;
}

bool image_next_record(int32_t& address, uint16_t& length, std::span<const uint8_t>& bytes) {
    if (!image.cursors_valid || image.record_cursor >= image.records.size()) {
        return false;
    }
    const TObjectRecord& record = image.records[image.record_cursor++];
    address = record.address;
    length = record.length;
    bytes = std::span(record.data, record.length);
    return true;
}

bool image_next_byte(int32_t& address, uint8_t& byte) {
    address = -1;
    byte = 0;
    if (!image.byte_valid) {
        return false;
    }
    if (image.byte_position >= image.byte_data.size()) {
        uint16_t length = 0;
        if (!image_next_record(image.byte_address, length, image.byte_data) || length == 0) {
            image.byte_valid = false;
            image.byte_data = {};
            image.byte_position = 0;
            return false;
        }
        image.byte_position = 0;
    }
    address = static_cast<int32_t>(static_cast<uint32_t>(image.byte_address) +
                                   static_cast<uint32_t>(image.byte_position));
    byte = image.byte_data[image.byte_position++];
    return true;
}

size_t image_record_count() {
    return image.records.size();
}
