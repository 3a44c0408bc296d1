// Host bytes of any kind into the printer simulator: frames, command blocks and image data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/printer/printer_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TPrinterModel model;
    std::vector<TPrinterReply> replies;
    // Two feeds, so a frame or a command cut between two writes is covered as well.
    const size_t half = size / 2;
    model.receive(data, half, 1.0, replies);
    model.receive(data + half, size - half, 2.0, replies);
    for (const TPrinterReply& reply : replies) {
        if (reply.bytes.size() > 12) {
            __builtin_trap();
        }
    }
    return 0;
}
