// Instruction stuffing: registers and memory through r30 and r31, the exception verdict of the
// two no-operations, and the block transfers (fast download for writes, pipelined loads for
// reads). Every public call queues its frames and flushes once.
#include <algorithm>
#include <vector>

#include "chip/bdm_internal.h"

namespace {

// exception holds the verdict of the last single-element read or write. bdm_write_block clears it,
// target_exception reports it, and bdm_access_reset returns it to false.
struct TBdmAccessState {
    bool exception = false;
};

TBdmAccessState state;

// Only meaningful after bdm_flush has sent the entry, because results are written into queue
// entries during the transfer; an out-of-range handle reads entry 0.
uint32_t result_value(uint16_t handle) {
    return bdm_queue_entry(handle).result.value;
}

// Every stuffed access uses r30 and r31 as scratch, so while a saved context is valid the user's
// values of those two live in context_state rather than on the target.
bool context_holds(unsigned gpr) {
    return context_state().valid && (gpr == 30 || gpr == 31);
}

// Width 1 picks the byte template, 2 the halfword template, and anything else the word template;
// the callers here pass only 1, 2 or 4.
uint32_t load_instruction(unsigned width) {
    return width == 1 ? INSN_LBZ : width == 2 ? INSN_LHZ : INSN_LWZ;
}

uint32_t store_instruction(unsigned width) {
    return width == 1 ? INSN_STB : width == 2 ? INSN_STH : INSN_STW;
}

// Order in one flush: the address goes into r30, the load puts the element in r31 (displacement
// 0), the two no-operations give the exception verdict, and r31 is shifted out. The value is
// returned even when an exception was seen; callers check target_exception. r30 and r31 are left
// clobbered.
uint32_t read_memory(uint32_t address, unsigned width) {
    enqueue_write_gpr(30, address);
    enqueue_instruction(load_instruction(width) | INSN_R31_AT_R30);
    const uint16_t nops = enqueue_nops();
    const uint16_t value = enqueue_read_gpr(31);
    bdm_flush();
    state.exception = exception_raised(nops);
    return result_value(value);
}

// The value goes into r31 before the address goes into r30, then the store runs. The verdict of
// the no-operations is the only result kept.
void write_memory(uint32_t address, unsigned width, uint32_t value) {
    enqueue_write_gpr(31, value);
    enqueue_write_gpr(30, address);
    enqueue_instruction(store_instruction(width) | INSN_R31_AT_R30);
    const uint16_t nops = enqueue_nops();
    bdm_flush();
    state.exception = exception_raised(nops);
}

// The verdict of two no-operations as a frame result: the first's, or after a sequencing error
// the second's.
TFrameResult verdict_of(const TFrameResult& first, const TFrameResult& second) {
    return first.status == BDM_STATUS_SEQUENCE ? second : first;
}

// Fast download of the whole words; true when the port reports the procedure went through. All
// of it goes through the queue, flushed after every BDM_BLOCK_FLUSH words that more words follow,
// so a pod gets one packet per 128 words with the procedure's start and end folded in.
bool download_words(uint32_t address, std::span<const uint8_t> words) {
    // r30 starts one word below the destination: address 0x1000 gives 0x0FFC.
    enqueue_write_gpr(30, address - 4);
    bdm_enqueue_command(BDM_CMD_START_DOWNLOAD, true);
    unsigned batch = 0;
    // A flush happens only before a word when the batch is already full, so the last batch always
    // travels with the end command and the no-operations. Handles taken before an intermediate
    // flush are reused afterwards, which is why only the handles taken after the last one are
    // read.
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
        if (batch == BDM_BLOCK_FLUSH) {
            bdm_flush();
            batch = 0;
        }
        // Bytes are packed big-endian: 12 34 56 78 becomes 0x12345678.
        const uint32_t word = uint32_t{words[i]} << 24 | uint32_t{words[i + 1]} << 16 |
                              uint32_t{words[i + 2]} << 8 | words[i + 3];
        bdm_enqueue_data(word, true);
        ++batch;
    }
    bdm_enqueue_command(BDM_CMD_END_DOWNLOAD, true);
    bdm_enqueue_data(0, true);
    const uint16_t nops = enqueue_nops();
    bdm_flush();
    const TFrameResult& first = bdm_queue_entry(nops).result;
    const TFrameResult& second = bdm_queue_entry(static_cast<uint16_t>(nops + 1)).result;
    // The flags are filled only for non-valid statuses (bdm_decode_frame), so a valid-data verdict
    // leaves second_flag false.
    return verdict_of(first, second).second_flag;
}

// Writes the 0 to 3 bytes left after the whole words. AA BB CC becomes halfword 0xAABB at address
// and byte 0xCC at address+2; an empty tail sends nothing. Each write flushes on its own and
// overwrites the exception verdict.
void write_tail(uint32_t address, std::span<const uint8_t> tail) {
    if (tail.size() == 1) {
        bdm_write_byte(address, tail[0]);
    } else if (tail.size() >= 2) {
        bdm_write_word(address, static_cast<uint16_t>(tail[0] << 8 | tail[1]));
        if (tail.size() == 3) {
            bdm_write_byte(address + 2, tail[2]);
        }
    }
}

// One batch of loads from displacements of r30: element k's DPDR value is shifted out by the
// frame after its mtspr (the next element's load, or the closing harmless instruction).
void read_batch(uint32_t first_offset, uint32_t count, unsigned width,
                std::vector<TFrameResult>& results) {
    std::vector<uint16_t> handles;
    handles.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        // Only the low 16 bits reach the instruction's displacement field; bdm_read_block keeps
        // the largest displacement at or below 0x7FFF.
        const uint32_t displacement = first_offset + k * width;
        const uint16_t load = enqueue_instruction(load_instruction(width) | INSN_R31_AT_R30 |
                                                  (displacement & 0xFFFF));
        // Element k's value appears in the frame after its mtspr, which is element k+1's load, so
        // element 0's load handle is skipped. With count 3 the handles are load 1, load 2 and the
        // closing harmless instruction: exactly one per element, in order.
        if (k > 0) {
            handles.push_back(load);
        }
        enqueue_instruction(INSN_MTSPR | gpr_field(31) | spr_field(SPR_DPDR));
    }
    handles.push_back(enqueue_instruction(INSN_HARMLESS));
    bdm_flush();
    for (uint16_t handle : handles) {
        results.push_back(bdm_queue_entry(handle).result);
    }
}

void copy_element(const TFrameResult& element, uint32_t element_address, unsigned width,
                  uint32_t address, int32_t length, std::span<uint8_t> data_out,
                  std::span<uint8_t> flags_out) {
    // Element bytes are taken most significant first: for width 2, byte 0 is value >> 8 and byte 1
    // is value >> 0.
    for (unsigned byte = 0; byte < width; ++byte) {
        const uint32_t at = element_address + byte;
        const uint32_t index = at - address;
        // The unsigned difference skips bytes on both sides. With address 0x1001, width 4 and
        // element 0x1000, byte 0 gives 0xFFFFFFFF, which is at least length, so it is skipped; so
        // is any byte at or past address+length.
        if (at - address >= static_cast<uint32_t>(length)) {
            continue;
        }
        data_out[index] = static_cast<uint8_t>(element.value >> (8 * (width - 1 - byte)));
        if (!flags_out.empty()) {
            // The flag is 0 when the element's frame reported valid data and 1 for any other
            // status.
            flags_out[index] = element.status == BDM_STATUS_VALID ? 0 : 1;
        }
    }
}

}  // namespace

// Instructions go as data frames with control false; every stuffed sequence is built from this
// call.
uint16_t enqueue_instruction(uint32_t instruction) {
    return bdm_enqueue_data(instruction, false);
}

// Moves DPDR into the register, then sends the value as the next data frame with control true.
void enqueue_write_gpr(unsigned gpr, uint32_t value) {
    enqueue_instruction(INSN_MFSPR | gpr_field(gpr) | spr_field(SPR_DPDR));
    bdm_enqueue_data(value, true);
}

// Returns the harmless instruction's handle because the register's value comes back in the frame
// after the mtspr.
uint16_t enqueue_read_gpr(unsigned gpr) {
    enqueue_instruction(INSN_MTSPR | gpr_field(gpr) | spr_field(SPR_DPDR));
    return enqueue_instruction(INSN_HARMLESS);
}

// The two commands are enqueued back to back, so exception_raised can reach the second one as
// first+1.
uint16_t enqueue_nops() {
    const uint16_t first = bdm_enqueue_command(BDM_CMD_NOP, true);
    bdm_enqueue_command(BDM_CMD_NOP, true);
    return first;
}

// The first no-operation's status decides unless it reports a sequencing error, in which case the
// second one's status decides; only BDM_STATUS_EXCEPTION counts.
bool exception_raised(uint16_t first_nop) {
    const uint8_t first = bdm_queue_entry(first_nop).result.status;
    if (first == BDM_STATUS_SEQUENCE) {
        const uint16_t second = static_cast<uint16_t>(first_nop + 1);
        return bdm_queue_entry(second).result.status == BDM_STATUS_EXCEPTION;
    }
    return first == BDM_STATUS_EXCEPTION;
}

// Uses r30 as scratch: the SPR is moved into r30, the no-operations follow with their verdict
// unread, and r30 is shifted out. Callers must have r30 saved.
uint16_t enqueue_read_spr(unsigned spr) {
    enqueue_instruction(INSN_MFSPR | gpr_field(30) | spr_field(spr));
    enqueue_nops();
    return enqueue_read_gpr(30);
}

// Goes through r30 like the read; the no-operations follow the mtspr, and their verdict is not
// checked.
void enqueue_write_spr(unsigned spr, uint32_t value) {
    enqueue_write_gpr(30, value);
    enqueue_instruction(INSN_MTSPR | gpr_field(30) | spr_field(spr));
    enqueue_nops();
}

// CR is copied into r30 and shifted out from there, clobbering r30.
uint16_t enqueue_read_cr() {
    enqueue_instruction(INSN_MFCR | gpr_field(30));
    return enqueue_read_gpr(30);
}

void enqueue_write_cr(uint32_t value) {
    enqueue_write_gpr(30, value);
    enqueue_instruction(INSN_MTCRF_ALL | gpr_field(30));
}

void enqueue_write_msr(uint32_t value) {
    enqueue_write_gpr(30, value);
    enqueue_instruction(INSN_MTMSR | gpr_field(30));
}

// After bdm_write_block this stays false unless one of its tail writes raised an exception.
bool target_exception() {
    return state.exception;
}

uint32_t bdm_read_long(uint32_t address) {
    return read_memory(address, 4);
}

uint16_t bdm_read_word(uint32_t address) {
    // The word load zero-extends into r31; the cast keeps the low 16 bits.
    return static_cast<uint16_t>(read_memory(address, 2));
}

uint8_t bdm_read_byte(uint32_t address) {
    return static_cast<uint8_t>(read_memory(address, 1));
}

void bdm_write_long(uint32_t address, uint32_t value) {
    write_memory(address, 4, value);
}

void bdm_write_word(uint32_t address, uint16_t value) {
    write_memory(address, 2, value);
}

void bdm_write_byte(uint32_t address, uint8_t value) {
    write_memory(address, 1, value);
}

bool bdm_write_block(uint32_t address, std::span<const uint8_t> bytes) {
    state.exception = false;
    // An empty block is refused before anything is sent.
    if (bytes.empty()) {
        return false;
    }
    // whole is the size rounded down to a multiple of 4: 10 bytes give 8 words' worth plus a
    // 2-byte tail.
    const size_t whole = bytes.size() & ~size_t{3};
    if (whole != 0 && !download_words(address, bytes.first(whole))) {
        return false;
    }
    write_tail(address + static_cast<uint32_t>(whole), bytes.subspan(whole));
    return true;
}

// An empty flags_out means no flags are wanted; otherwise it must be at least length long, like
// data_out.
bool bdm_read_block(uint32_t address, int32_t length, int width, std::span<uint8_t> data_out,
                    std::span<uint8_t> flags_out) {
    constexpr int32_t MAX_BLOCK = 32767;
    constexpr uint32_t MAX_DISPLACEMENT = 0x7FFF;
    const bool width_ok = width == 1 || width == 2 || width == 4;
    if (!width_ok || length <= 0 || length > MAX_BLOCK ||
        data_out.size() < static_cast<size_t>(length) ||
        (!flags_out.empty() && flags_out.size() < static_cast<size_t>(length))) {
        return false;
    }
    const auto size = static_cast<unsigned>(width);
    // Reads use aligned elements: address 0x1003 with width 4 gives base 0x1000.
    const uint32_t base = address & ~(size - 1);
    // Counts the elements from base through address+length-1: 0x1003 with length 6 gives (3+6+3)/4
    // = 3 elements covering 0x1000 to 0x100B.
    const uint32_t elements = (address - base + static_cast<uint32_t>(length) + size - 1) / size;
    // The last element's displacement from r30 must fit the positive range of the 16-bit field:
    // with width 4, at most 8192 elements.
    if ((elements - 1) * size > MAX_DISPLACEMENT) {
        return false;
    }
    // r30 is set once; every batch addresses its elements as displacements from it.
    enqueue_write_gpr(30, base);
    for (uint32_t first = 0; first < elements; first += BDM_READ_BATCH) {
        // Each batch is flushed inside read_batch, so the queue holds at most one batch of loads
        // at a time.
        const uint32_t count = std::min<uint32_t>(BDM_READ_BATCH, elements - first);
        std::vector<TFrameResult> results;
        read_batch(first * size, count, size, results);
        for (uint32_t k = 0; k < count; ++k) {
            copy_element(results[k], base + (first + k) * size, size, address, length, data_out,
                         flags_out);
        }
    }
    return true;
}

void bdm_write_gpr(unsigned gpr, uint32_t value) {
    // The saved copy is updated as well because restore_context writes the saved r30 and r31 back
    // to the target before the core resumes.
    if (context_holds(gpr)) {
        (gpr == 30 ? context_state().r30 : context_state().r31) = value;
    }
    enqueue_write_gpr(gpr, value);
    bdm_flush();
}

// While a context is saved, the target's r30 and r31 hold scratch values, so the saved copy is the
// user's value.
uint32_t bdm_read_gpr(unsigned gpr) {
    if (context_holds(gpr)) {
        return gpr == 30 ? context_state().r30 : context_state().r31;
    }
    const uint16_t handle = enqueue_read_gpr(gpr);
    bdm_flush();
    return result_value(handle);
}

void bdm_write_spr(unsigned spr, uint32_t value) {
    // DAR, DSISR and DER are mirrored into the context whether or not it is valid, because
    // restore_context writes those fields back.
    TTargetContext& context = context_state();
    if (spr == SPR_DAR) {
        context.dar = value;
    } else if (spr == SPR_DSISR) {
        context.dsisr = value;
    } else if (spr == SPR_DER) {
        context.der = value;
    }
    enqueue_write_spr(spr, value);
    bdm_flush();
}

uint32_t bdm_read_spr(unsigned spr) {
    const TTargetContext& context = context_state();
    // Only DAR and DSISR are served from the saved copy, and only while it is valid.
    if (context.valid && (spr == SPR_DAR || spr == SPR_DSISR)) {
        return spr == SPR_DAR ? context.dar : context.dsisr;
    }
    const uint16_t handle = enqueue_read_spr(spr);
    bdm_flush();
    return result_value(handle);
}

uint32_t bdm_read_cr() {
    const uint16_t handle = enqueue_read_cr();
    bdm_flush();
    return result_value(handle);
}

void bdm_write_cr(uint32_t value) {
    enqueue_write_cr(value);
    bdm_flush();
}

void bdm_access_reset() {
    state = TBdmAccessState();
}
