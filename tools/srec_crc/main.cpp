// srec_crc: loads an S-record file with the product's image loader and prints the CRC-16
// (image/crc16.h) of its data bytes in address order, their count and the address range. With
// "-o FILE" it also writes the image as a binary file, each byte at the offset of its address, as
// "srec_cat IN -o FILE -binary" does, so the two tools' results can be compared byte for byte and
// their run times measured as whole processes doing the same work.
//
// Exit codes: 0 done, 1 the file could not be loaded or the binary written, 2 bad arguments.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "image/crc16.h"
#include "image/image_loader.h"
#include "image/image_store.h"

namespace {

struct TSummary {
    uint16_t crc = 0;
    uint64_t bytes = 0;
    int32_t low = 0;
    int32_t high = 0;
};

// Writes the image's bytes at their addresses. Records that follow each other both in address
// and in memory (an ascending file stores them back to back) go out in one write.
class TBinaryWriter {
public:
    explicit TBinaryWriter(std::FILE* out) : out_(out) {}

    bool add(int32_t address, std::span<const uint8_t> bytes) {
        if (address < 0) {
            return false;
        }
        if (!pending_.empty() && address == pending_end() &&
            bytes.data() == pending_.data() + pending_.size()) {
            pending_ = std::span(pending_.data(), pending_.size() + bytes.size());
            return true;
        }
        const bool written = flush();
        address_ = address;
        pending_ = bytes;
        return written;
    }

    bool flush() {
        if (pending_.empty()) {
            return true;
        }
        // A seek flushes the stream: only across gaps and overlaps.
        const bool placed =
            address_ == next_ || std::fseek(out_, static_cast<long>(address_), SEEK_SET) == 0;
        const bool written =
            placed && std::fwrite(pending_.data(), 1, pending_.size(), out_) == pending_.size();
        next_ = pending_end();
        pending_ = {};
        return written;
    }

private:
    // 64 bits: a record just below 2 GiB may end past the largest int32_t.
    int64_t pending_end() const {
        return int64_t{address_} + static_cast<int64_t>(pending_.size());
    }

    std::FILE* out_;
    int32_t address_ = 0;
    int64_t next_ = 0;
    std::span<const uint8_t> pending_;
};

// Folds every record into the summary and, when there is a writer, writes it at its address.
bool walk_image(TSummary& summary, TBinaryWriter* out) {
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    bool first = true;
    bool written = true;
    while (image_next_record(address, length, bytes)) {
        if (first) {
            summary.low = address;
            first = false;
        }
        summary.high = static_cast<int32_t>(static_cast<uint32_t>(address) + length - 1u);
        summary.bytes += length;
        summary.crc = crc16_extend(summary.crc, bytes);
        written = written && (out == nullptr || out->add(address, bytes));
    }
    return written && (out == nullptr || out->flush());
}

struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
    const bool binary = argc == 4 && std::string(argv[2]) == "-o";
    if (argc != 2 && !binary) {
        std::fprintf(stderr, "usage: srec_crc FILE.s19 [-o FILE.bin]\n");
        return 2;
    }
    if (!load_image(argv[1])) {
        std::fprintf(stderr, "srec_crc: cannot load %s\n", argv[1]);
        return 1;
    }
    std::unique_ptr<std::FILE, TFileCloser> file;
    if (binary) {
        file.reset(std::fopen(argv[3], "wb"));
    }
    TBinaryWriter writer(file.get());
    TSummary summary;
    image_rewind();
    const bool walked = walk_image(summary, file ? &writer : nullptr);
    if (binary && (!file || !walked || std::fclose(file.release()) != 0)) {
        std::fprintf(stderr, "srec_crc: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("CRC-16 0x%04X over %llu bytes, 0x%08X-0x%08X\n", summary.crc,
                static_cast<unsigned long long>(summary.bytes), static_cast<uint32_t>(summary.low),
                static_cast<uint32_t>(summary.high));
    return 0;
}
