#include "image/image_store.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

struct TObjectRecord {
    int32_t address = 0;
    // Among records of equal address the one with the larger stamp comes first: the latest
    // stored, or the former head at the moment a smaller address displaced it.
    uint64_t stamp = 0;
    bool is_head = false;
    std::vector<uint8_t> data;
};

struct TImageStore {
    std::vector<TObjectRecord> records;  // in list order while `sorted`
    bool sorted = true;
    size_t head = 0;  // index of the head record (0 once sorted)
    uint64_t next_stamp = 0;

    size_t record_cursor = 0;
    bool cursors_valid = false;

    // Byte cursor.
    bool byte_valid = false;
    int32_t byte_address = 0;
    std::span<const uint8_t> byte_data;
    size_t byte_position = 0;
};

TImageStore image;

bool list_order(const TObjectRecord& a, const TObjectRecord& b) {
    if (a.is_head != b.is_head) {
        return a.is_head;
    }
    if (a.address != b.address) {
        return a.address < b.address;
    }
    return a.stamp > b.stamp;
}

void put_in_order() {
    if (!image.sorted) {
        std::sort(image.records.begin(), image.records.end(), list_order);
        image.sorted = true;
        image.head = 0;
    }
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

}  // namespace

void clear_image() {
    image = TImageStore{};
}

bool PUT_OBJECT_RECORD(int32_t address, std::span<const uint8_t> bytes) {
    if (bytes.size() > MAX_OBJECT_RECORD) {
        return false;
    }
    invalidate_cursors();
    try {
        TObjectRecord record;
        record.address = address;
        record.stamp = image.next_stamp++;
        record.data.assign(bytes.begin(), bytes.end());
        if (image.records.size() == image.records.capacity()) {
            image.records.reserve(std::max<size_t>(64, 2 * image.records.capacity()));
        }
        if (image.records.empty()) {
            record.is_head = true;
        } else if (address < image.records[image.head].address) {
            TObjectRecord& old_head = image.records[image.head];
            old_head.is_head = false;
            old_head.stamp = record.stamp;
            record.is_head = true;
            image.sorted = false;
        } else if (!goes_last(address)) {
            image.sorted = false;
        }
        if (record.is_head) {
            image.head = image.records.size();
        }
        image.records.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return false;
    }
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
    length = static_cast<uint16_t>(record.data.size());
    bytes = record.data;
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
