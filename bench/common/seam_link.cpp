/*
 * Records the device traffic of one run and replays it without the devices. In a pass, calls reach
 * the inner devices, their answers are recorded, frames are tallied, and each call is folded into
 * a 64-bit FNV-style hash. replay() keeps that hash, then answers every read from the recording
 * and skips the device writes. replay_matches reports whether the replay made the same calls with
 * the same values and used exactly the recorded answers. The caller's order is pass(), run,
 * replay(), run, replay_matches(), then pass() again.
 */
#include "bench/common/seam_link.h"

namespace {

constexpr uint64_t FNV_OFFSET = 0xCBF2'9CE4'8422'2325;
constexpr uint64_t FNV_PRIME = 0x0000'0100'0000'01B3;
// Only card writes to this region are hashed and tallied as frames, and only its reads get their
// own call tag.
constexpr unsigned SHIFT_REGION = 1;

enum TCall : uint32_t {
    OPEN,
    READ_REGISTER,
    CARD_WRITE,
    CARD_READ,
    POD_PUT,
    POD_SEND,
    POD_READ_WORD,
    POD_READ_BYTE
};

}  // namespace

void TSeamLink::pass() {
    // Each pass starts with an empty tally and recording and a fresh hash.
    mode_ = TMode::PASS;
    tally_ = TFrameTally();
    answers_.clear();
    hash_ = FNV_OFFSET;
}

void TSeamLink::replay() {
    pass_hash_ = hash_;
    mode_ = TMode::REPLAY;
    next_answer_ = 0;
    hash_ = FNV_OFFSET;
}

bool TSeamLink::replay_matches() const {
    // For example, a replay that reads fewer answers than were recorded leaves next_answer_ below
    // answers_.size(), so the replay does not match.
    return mode_ == TMode::REPLAY && hash_ == pass_hash_ && next_answer_ == answers_.size();
}

void TSeamLink::note(uint32_t call, uint32_t value) {
    // The call tag sits in the high 32 bits, so the same value passed to different calls hashes
    // differently.
    hash_ = (hash_ ^ (uint64_t{call} << 32 | value)) * FNV_PRIME;
}

// In a pass, records `value` (the device's answer); in a replay, answers the recorded one.
uint32_t TSeamLink::answer(uint32_t call, uint32_t value) {
    if (passing()) {
        answers_.push_back(value);
    } else {
        // A read past the recording answers 0 but still advances next_answer_, so replay_matches
        // fails.
        value = next_answer_ < answers_.size() ? answers_[next_answer_] : 0;
        ++next_answer_;
    }
    note(call, value);
    return value;
}

uint8_t TSeamLink::TPins::read(unsigned offset) {
    // The offset is hashed here and the answer inside answer(), so both must match in the replay.
    seam_.note(READ_REGISTER, offset);
    return static_cast<uint8_t>(
        seam_.answer(READ_REGISTER, seam_.passing() ? seam_.inner_.pins.read(offset) : 0));
}

void TSeamLink::TPins::write(unsigned offset, uint8_t value) {
    if (!seam_.passing()) {
        return;
    }
    if (offset == PORT_DATA) {
        seam_.tally_.cable_lines(value);
    }
    seam_.inner_.pins.write(offset, value);
}

void TSeamLink::TCard::write(unsigned region, uint32_t value) {
    // Shift-region writes are hashed before the mode check, so the replay is compared on them too.
    if (region == SHIFT_REGION) {
        seam_.note(CARD_WRITE, value);
    }
    if (!seam_.passing()) {
        return;
    }
    if (region == SHIFT_REGION) {
        seam_.tally_.card_command(value);
    }
    seam_.inner_.card.write(region, value);
}

uint32_t TSeamLink::TCard::read(unsigned region) {
    const uint32_t call = region == SHIFT_REGION ? CARD_READ : READ_REGISTER;
    return seam_.answer(call, seam_.passing() ? seam_.inner_.card.read(region) : 0);
}

void TSeamLink::TPod::open() {
    seam_.note(OPEN, 0);
    if (seam_.passing()) {
        seam_.inner_.pod.open();
    }
}

void TSeamLink::TPod::put(uint8_t byte) {
    seam_.note(POD_PUT, byte);
    if (seam_.passing()) {
        // Bytes collect until send, which tallies the whole packet and then starts the next one
        // empty.
        seam_.payload_.push_back(byte);
        seam_.inner_.pod.put(byte);
    }
}

void TSeamLink::TPod::send(uint8_t last) {
    seam_.note(POD_SEND, last);
    if (seam_.passing()) {
        seam_.payload_.push_back(last);
        seam_.tally_.pod_payload(seam_.payload_);
        seam_.payload_.clear();
        seam_.inner_.pod.send(last);
    }
}

uint16_t TSeamLink::TPod::read_word() {
    return static_cast<uint16_t>(
        seam_.answer(POD_READ_WORD, seam_.passing() ? seam_.inner_.pod.read_word() : 0));
}

uint8_t TSeamLink::TPod::read_byte() {
    return static_cast<uint8_t>(
        seam_.answer(POD_READ_BYTE, seam_.passing() ? seam_.inner_.pod.read_byte() : 0));
}
