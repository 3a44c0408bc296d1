// srec_crc: loads an S-record file with the product's image loader and prints the CRC-16
// (image/crc16.h) of its data bytes in address order, their count and the address range. With
// "-o FILE" it also writes the image as a binary file, each byte at the offset of its address, as
// "srec_cat IN -o FILE -binary" does, so the two tools' results can be compared byte for byte and
// their run times measured as whole processes doing the same work.
//
// Exit codes: 0 done, 1 the file could not be loaded or the binary written, 2 bad arguments.
#include <cstdint>
#include <cstdio>
#include <fstream>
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

// Folds every record into the summary and, when `out` is open, writes it at its address.
bool walk_image(TSummary& summary, std::ofstream* out) {
    int32_t address = 0;
    uint16_t length = 0;
    std::span<const uint8_t> bytes;
    bool first = true;
    int32_t next = 0;
    while (image_next_record(address, length, bytes)) {
        if (first) {
            summary.low = address;
            first = false;
        }
        summary.high = address + static_cast<int32_t>(length) - 1;
        summary.bytes += length;
        summary.crc = crc16_extend(summary.crc, bytes);
        if (out != nullptr) {
            if (address < 0) {
                return false;
            }
            if (address != next) {  // a seek flushes the stream: only across gaps and overlaps
                out->seekp(address);
            }
            next = address + static_cast<int32_t>(length);
            out->write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    return out == nullptr || out->good();
}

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
    std::ofstream out;
    if (binary) {
        out.open(argv[3], std::ios::binary | std::ios::trunc);
    }
    TSummary summary;
    image_rewind();
    if (!walk_image(summary, binary ? &out : nullptr)) {
        std::fprintf(stderr, "srec_crc: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("CRC-16 0x%04X over %llu bytes, 0x%08X-0x%08X\n", summary.crc,
                static_cast<unsigned long long>(summary.bytes), static_cast<uint32_t>(summary.low),
                static_cast<uint32_t>(summary.high));
    return 0;
}
