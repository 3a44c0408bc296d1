#include "bench/common/seam_link.h"

#include "chip/bdm.h"

namespace {

constexpr uint64_t FNV_OFFSET = 0xCBF2'9CE4'8422'2325;
constexpr uint64_t FNV_PRIME = 0x0000'0100'0000'01B3;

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
    mode_ = TMode::PASS;
    tally_ = TFrameTally();
    answers_.clear();
    hash_ = FNV_OFFSET;
    cable_ = inner_.path() == TBdmPath::PARALLEL_CABLE;
}

void TSeamLink::replay() {
    pass_hash_ = hash_;
    mode_ = TMode::REPLAY;
    next_answer_ = 0;
    hash_ = FNV_OFFSET;
}

bool TSeamLink::replay_matches() const {
    return mode_ == TMode::REPLAY && hash_ == pass_hash_ && next_answer_ == answers_.size();
}

void TSeamLink::note(uint32_t call, uint32_t value) {
    hash_ = (hash_ ^ (uint64_t{call} << 32 | value)) * FNV_PRIME;
}

// In a pass, records `value` (the inner link's answer); in a replay, answers the recorded one.
uint32_t TSeamLink::answer(uint32_t call, uint32_t value) {
    if (mode_ == TMode::PASS) {
        answers_.push_back(value);
    } else {
        value = next_answer_ < answers_.size() ? answers_[next_answer_] : 0;
        ++next_answer_;
    }
    note(call, value);
    return value;
}

void TSeamLink::open_interface() {
    note(OPEN, 0);
    if (mode_ == TMode::PASS) {
        inner_.open_interface();
    }
}

uint8_t TSeamLink::read_register(unsigned offset) {
    note(READ_REGISTER, offset);
    return static_cast<uint8_t>(
        answer(READ_REGISTER, mode_ == TMode::PASS ? inner_.read_register(offset) : 0));
}

void TSeamLink::write_register(unsigned offset, uint8_t value) {
    if (mode_ == TMode::REPLAY) {
        return;
    }
    if (cable_ && offset == PORT_DATA) {
        tally_.cable_lines(value);
    }
    inner_.write_register(offset, value);
}

void TSeamLink::card_write(uint32_t value) {
    note(CARD_WRITE, value);
    if (mode_ == TMode::PASS) {
        tally_.card_command(value);
        inner_.card_write(value);
    }
}

uint32_t TSeamLink::card_read() {
    return answer(CARD_READ, mode_ == TMode::PASS ? inner_.card_read() : 0);
}

void TSeamLink::pod_put(uint8_t byte) {
    note(POD_PUT, byte);
    if (mode_ == TMode::PASS) {
        payload_.push_back(byte);
        inner_.pod_put(byte);
    }
}

void TSeamLink::pod_send(uint8_t last) {
    note(POD_SEND, last);
    if (mode_ == TMode::PASS) {
        payload_.push_back(last);
        tally_.pod_payload(payload_);
        payload_.clear();
        inner_.pod_send(last);
    }
}

uint16_t TSeamLink::pod_read_word() {
    return static_cast<uint16_t>(
        answer(POD_READ_WORD, mode_ == TMode::PASS ? inner_.pod_read_word() : 0));
}

uint8_t TSeamLink::pod_read_byte() {
    return static_cast<uint8_t>(
        answer(POD_READ_BYTE, mode_ == TMode::PASS ? inner_.pod_read_byte() : 0));
}
