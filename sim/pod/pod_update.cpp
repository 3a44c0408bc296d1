// The simulated pod's firmware-update commands and the state file that keeps its update block
// across runs (see pod.h).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/pod/pod.h"

namespace {

// Erase pages FIRST_PAGE to LAST_PAGE map in order onto consecutive PAGE_SIZE pieces of the update
// block. For example, page 0x41 starts (0x41 - 0x40) * 0x200 = 0x200 bytes into it.
constexpr uint8_t FIRST_PAGE = 0x40;
constexpr uint8_t LAST_PAGE = 0x5F;
constexpr uint16_t PAGE_SIZE = 0x200;
// A program command's 24-bit address is taken relative to TARGET_BLOCK, so 0x0F8010 lands 0x10
// bytes into the update block.
constexpr uint32_t TARGET_BLOCK = 0x0F8000;
constexpr std::size_t PROGRAM_HEADER = 8;
constexpr std::size_t PROGRAM_MAX = 64;
constexpr uint16_t REPLY_OK = 0x0000;
constexpr uint16_t REPLY_FAILED = 0x0001;
constexpr uint16_t REPLY_REFUSED = 0x00FF;

}  // namespace

void TSimPod::put_word(uint16_t word) {
    put(static_cast<uint8_t>(word >> 8));
    put(static_cast<uint8_t>(word));
}

// Counts the erase or program command being served; true when the configured fault hits it.
// A vanishing pod is unplugged here and answers nothing more.
bool TSimPod::update_fault_strikes(TPodUpdateFault fault) {
    // The counter grows on every erase and program command, whichever fault is configured. With
    // update_fault_at = 2 the first two commands pass and every one from the third on is struck.
    const bool due = update_commands_++ >= config_.update_fault_at;
    if (due && config_.update_fault == TPodUpdateFault::VANISH) {
        unplugged_ = true;
        return true;
    }
    return due && config_.update_fault == fault;
}

void TSimPod::report_version(const std::vector<uint8_t>&) {
    const uint16_t at =
        (application_running_ ? POD_UPDATE_BLOCK : POD_BOOT_AREA) + POD_IDENTIFICATION_OFFSET;
    for (uint16_t i = 0; i < 4; ++i) {
        put(memory_[at + i]);
    }
}

void TSimPod::erase_page(const std::vector<uint8_t>& payload) {
    const unsigned page = (unsigned{payload[2]} << 8) | payload[3];
    if (page < FIRST_PAGE || page > LAST_PAGE) {
        put_word(REPLY_REFUSED);
        return;
    }
    if (update_fault_strikes(TPodUpdateFault::ERASE)) {
        put_word(REPLY_FAILED);
        return;
    }
    const auto first = memory_.begin() + POD_UPDATE_BLOCK + (page - FIRST_PAGE) * PAGE_SIZE;
    std::fill_n(first, PAGE_SIZE, 0xFF);
    save_state();
    put_word(REPLY_OK);
}

void TSimPod::erase_check(const std::vector<uint8_t>& payload) {
    const bool range_given = std::equal(std::begin(POD_ERASE_CHECK_RANGE),
                                        std::end(POD_ERASE_CHECK_RANGE), payload.begin() + 2);
    // A malformed erase check sets refused_ and sends no reply word at all, unlike the range
    // refusals, which answer REPLY_REFUSED.
    if (!range_given || payload.back() != 0x00) {
        refused_ = true;
        return;
    }
    const auto first = memory_.begin() + POD_UPDATE_BLOCK;
    const bool erased =
        std::all_of(first, first + POD_AREA_SIZE, [](uint8_t b) { return b == 0xFF; });
    put_word(erased ? REPLY_OK : REPLY_FAILED);
}

void TSimPod::program_bytes(const std::vector<uint8_t>& payload) {
    // Byte 4 counts the data bytes, and the payload must be exactly the 8-byte header plus that
    // many, with bytes 2 and 3 zero. A count of 0 (also when no data follows) or above PROGRAM_MAX
    // is refused.
    const std::size_t count = payload.size() > PROGRAM_HEADER ? payload[4] : 0;
    if (count == 0 || count > PROGRAM_MAX || payload.size() != PROGRAM_HEADER + count ||
        payload[2] != 0 || payload[3] != 0) {
        refused_ = true;
        return;
    }
    const uint32_t address =
        (uint32_t{payload[5]} << 16) | (uint32_t{payload[6]} << 8) | payload[7];
    // The whole run must fall inside the update block, not just its first byte.
    if (address < TARGET_BLOCK || address + count > TARGET_BLOCK + POD_AREA_SIZE) {
        put_word(REPLY_REFUSED);
        return;
    }
    if (update_fault_strikes(TPodUpdateFault::BLOCK)) {
        put_word(REPLY_FAILED);
        return;
    }
    bool matches = true;
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t& cell = memory_[POD_UPDATE_BLOCK + (address - TARGET_BLOCK) + i];
        cell &= payload[PROGRAM_HEADER + i];  // flash bits only go from 1 to 0
        // A cell that already holds a 0 where the data has a 1 cannot match: 0xF0 programmed with
        // 0x0F becomes 0x00, so the reply is REPLY_FAILED, yet the cleared bits are kept and
        // saved.
        matches = matches && cell == payload[PROGRAM_HEADER + i];
    }
    save_state();
    put_word(matches ? REPLY_OK : REPLY_FAILED);
}

// A state file of any other size than the update block's is ignored.
void TSimPod::load_state() {
    if (config_.state_file.empty()) {
        return;
    }
    std::ifstream in(config_.state_file, std::ios::binary);
    // One byte more than the block is requested, so a longer file reads POD_AREA_SIZE + 1 bytes
    // and fails the size test as a shorter one does. A missing file reads nothing and leaves
    // memory as it was.
    std::vector<char> bytes(POD_AREA_SIZE + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() == POD_AREA_SIZE) {
        std::copy_n(bytes.begin(), POD_AREA_SIZE, memory_.begin() + POD_UPDATE_BLOCK);
    }
}

void TSimPod::save_state() const {
    if (config_.state_file.empty()) {
        return;
    }
    // Writing to a temporary file and renaming it replaces the state file whole. If the write
    // fails, the temporary is removed and the previous state file stays.
    const std::string temporary = config_.state_file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(memory_.data() + POD_UPDATE_BLOCK), POD_AREA_SIZE);
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return;
        }
    }
    std::rename(temporary.c_str(), config_.state_file.c_str());
}
