#include "image/image_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/bulk_memory.h"
#include "platform/state_reset.h"

namespace {

constexpr size_t DATA_BLOCK_SIZE = 64 * 1024;

struct TObjectRecord {
    int32_t address = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;  // `length` bytes in the store's data blocks
};

template <typename T>
using TBulkVector = std::vector<T, TBulkAllocator<T>>;

struct TBulkDeleter {
    size_t size = 0;
    void operator()(uint8_t* p) const noexcept { free_bulk(p, size); }
};
using TBlock = std::unique_ptr<uint8_t[], TBulkDeleter>;

// Record bytes, packed back to back with no room to spare in large blocks: one allocation per
// block instead of one per record, and clearing frees a handful of blocks.
class TDataBlocks {
public:
    const uint8_t* copy(std::span<const uint8_t> bytes) {
        if (blocks_.empty() || size_ - used_ < bytes.size()) {
            add_block(DATA_BLOCK_SIZE);
        }
        uint8_t* at = blocks_.back().get() + used_;
        if (!bytes.empty()) {
            std::memcpy(at, bytes.data(), bytes.size());
        }
        used_ += bytes.size();
        total_ += bytes.size();
        return at;
    }

    size_t total() const { return total_; }

    // Makes room for `bytes` more in one block, so a large image fills one mapping.
    void reserve(size_t bytes) {
        if (blocks_.empty() || size_ - used_ < bytes) {
            add_block(std::max(bytes, DATA_BLOCK_SIZE));
        }
    }

private:
    void add_block(size_t size) {
        blocks_.reserve(blocks_.size() + 1);
        blocks_.emplace_back(static_cast<uint8_t*>(allocate_bulk(size)), TBulkDeleter{size});
        size_ = size;
        used_ = 0;
    }

    std::vector<TBlock> blocks_;
    size_t size_ = 0;
    size_t used_ = 0;
    size_t total_ = 0;
};

struct TImageStore {
    TBulkVector<TObjectRecord> records;  // in list order while `sorted`
    TDataBlocks data_blocks;
    bool sorted = true;
    // While not `sorted`: how many leading records are still in list order, as they were when the
    // first record out of order came. The others follow in the order they were stored.
    size_t in_order = 0;
    // Every record that has been the head, oldest first: the first record stored, then each
    // record whose address was smaller than the head's when it came. The last one is the head.
    std::vector<uint32_t> heads;

    size_t record_cursor = 0;
    bool cursors_valid = false;

    // Byte cursor.
    bool byte_valid = false;
    int32_t byte_address = 0;
    std::span<const uint8_t> byte_data;
    size_t byte_position = 0;
};

TImageStore image;

// A sort key: the address in the high half, biased so that signed addresses order as unsigned
// numbers, and the record's index in the low half.
uint64_t order_key(int32_t address, size_t index) {
    const uint64_t biased = static_cast<uint32_t>(address) ^ 0x80000000u;
    return (biased << 32) | index;
}

// The keys of every record but the head, in the order that a stable sort by address turns into
// list order: the records stored since the list was last in order, latest first, then the ones
// before them in list order. A displaced head ranks as if stored when the record that displaced
// it was.
TBulkVector<uint64_t> keys_for_sort() {
    const auto& records = image.records;
    const auto& heads = image.heads;
    TBulkVector<uint64_t> keys;
    keys.reserve(records.size());
    size_t next_head = heads.size() - 1;  // heads[next_head] is the next head met going down
    for (size_t i = records.size(); i-- > image.in_order;) {
        size_t who = i;
        if (next_head > 0 && i == heads[next_head]) {
            who = heads[--next_head];
        }
        keys.push_back(order_key(records[who].address, who));
    }
    // Record 0 was the head when the list was last in order: it is the head still, or was keyed
    // above in the place of the record that displaced it.
    for (size_t i = 1; i < image.in_order; ++i) {
        keys.push_back(order_key(records[i].address, i));
    }
    return keys;
}

// Stable least-significant-digit radix sort on the address half of the keys, one byte per
// pass; bytes that are the same in every address need no pass. Stability keeps the latest
// stored first among equal addresses.
void sort_by_address(TBulkVector<uint64_t>& keys) {
    std::array<std::array<size_t, 256>, 4> counts{};
    for (const uint64_t k : keys) {
        for (unsigned d = 0; d < 4; ++d) {
            ++counts[d][(k >> (32 + 8 * d)) & 0xFF];
        }
    }
    TBulkVector<uint64_t> spare(keys.size());
    for (unsigned d = 0; d < 4; ++d) {
        auto& count = counts[d];
        if (std::find(count.begin(), count.end(), keys.size()) != count.end()) {
            continue;
        }
        size_t start = 0;
        for (auto& c : count) {
            start += std::exchange(c, start);
        }
        for (const uint64_t k : keys) {
            spare[count[(k >> (32 + 8 * d)) & 0xFF]++] = k;
        }
        keys.swap(spare);
    }
}

// How far ahead of the copy a record's entry, and then its bytes, are fetched into the cache:
// records out of order sit at random places, and waiting for each in turn would be most of the
// time a shuffled load takes.
constexpr size_t PREFETCH_AHEAD = 8;

// Copies records (indices in the low half of `keys`) and their bytes in the order given.
void gather(std::span<const uint64_t> keys, TBulkVector<TObjectRecord>& ordered,
            TDataBlocks& blocks) {
    const auto& records = image.records;
    const auto at = [&](size_t k) -> const TObjectRecord& { return records[keys[k] & 0xFFFFFFFF]; };
    for (size_t k = 0; k < keys.size(); ++k) {
        if (k + 2 * PREFETCH_AHEAD < keys.size()) {
            __builtin_prefetch(&at(k + 2 * PREFETCH_AHEAD));
        }
        if (k + PREFETCH_AHEAD < keys.size()) {
            __builtin_prefetch(at(k + PREFETCH_AHEAD).data);
        }
        TObjectRecord record = at(k);
        record.data = blocks.copy(std::span(record.data, record.length));
        ordered.push_back(record);
    }
}

// The head first, then the others in key order. Records and their bytes are both gathered in
// their final order, so every later pass over the image reads memory front to back.
void put_in_order() {
    if (image.sorted) {
        return;
    }
    TBulkVector<uint64_t> keys = keys_for_sort();
    sort_by_address(keys);
    TBulkVector<TObjectRecord> ordered;
    ordered.reserve(image.records.capacity());
    TDataBlocks blocks;
    blocks.reserve(image.data_blocks.total());
    const uint64_t head = image.heads.back();
    gather(std::span(&head, 1), ordered, blocks);
    gather(keys, ordered, blocks);
    image.records = std::move(ordered);
    image.data_blocks = std::move(blocks);
    image.sorted = true;
    image.heads.assign(1, 0);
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

void mark_unsorted() {
    if (image.sorted) {
        image.in_order = image.records.size();
        image.sorted = false;
    }
}

// Keeps the head's place: a smaller address displaces the head, which then ranks as if stored
// now (first among its equals); any other record out of ascending order calls for a sort.
void place(int32_t address) {
    auto& records = image.records;
    if (records.empty()) {
        image.heads.assign(1, 0);
    } else if (address < records[image.heads.back()].address) {
        image.heads.push_back(static_cast<uint32_t>(records.size()));
        mark_unsorted();
    } else if (!goes_last(address)) {
        mark_unsorted();
    }
}

}  // namespace

void clear_image() {
    image = TImageStore{};
}

const TStateReset STATE_RESET(TResetLayer::IMAGE, "image/image_store", clear_image);

bool image_reserve(size_t records, size_t bytes) {
    try {
        image.records.reserve(image.records.size() + records);
        image.data_blocks.reserve(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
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
        place(address);
    } catch (const std::bad_alloc&) {
        return false;
    }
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
