// Target connection and initialisation: cable check, reset into background mode, register and
// RAM checks, the directive pass, the timing factors, and the programming routine in RAM.
#include "chip/target_init.h"

#include <algorithm>
#include <array>
#include <optional>

#include "chip/algorithm_file.h"
#include "chip/bdm.h"
#include "chip/bdm_internal.h"
#include "chip/interface_link.h"
#include "image/srecord_text_file.h"
#include "platform/clock.h"
#include "platform/state_reset.h"
#include "shell/abort.h"
#include "shell/halt.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

constexpr const char* TWO_BELLS = "\a\a";
constexpr uint32_t PATTERN_A = 0xAAAA'AAAA;
constexpr uint32_t PATTERN_B = 0x5555'5555;
constexpr uint32_t MSR_IMAGE_AFTER_RESET = 0x2;
constexpr uint32_t TIMING_COUNT = 1'000'000;
constexpr uint64_t SHORT_RUN_US = 10'000;
constexpr uint64_t LONG_RUN_US = 20'000;
constexpr uint32_t STORE_LOOP_OFFSET = 12;
constexpr uint32_t STORE_TARGET_OFFSET = 32;
constexpr uint32_t STORE_VALUE = 0x1234;

// The timing routine: a decrement loop and a store-and-decrement loop, each ending in a trap.
constexpr std::array<uint32_t, 7> TIMING_ROUTINE = {
    0x34E7'FFFF, 0x4082'FFFC, 0x7FE0'0008, 0x90A6'0000, 0x34E7'FFFF, 0x4082'FFF8, 0x7FE0'0008};

// bus_frequency_known and bus_frequency_hz are set together by set_bus_frequency_hz(). reset_only
// lasts for one initialisation. loaded_section is the section whose routine bytes are in RAM, and
// loaded_file is reloaded whenever the section changes.
struct TTargetInitState {
    bool bus_frequency_known = false;
    int32_t bus_frequency_hz = 0;
    bool reset_only = false;
    uint32_t loaded_section = 0;
    std::string loaded_file;
};

TTargetInitState state;

TModuleDescription& desc() {
    return module_description();
}

void write_lines_idle() {
    // These values are raw port register bytes; control is written before data.
    bdm_port_write(PORT_CONTROL, 0x07);
    bdm_port_write(PORT_DATA, 0x0E);
}

// Stops the spinner, prints the message with two bells and halts the script; it never returns.
[[noreturn]] void fail(const std::string& text, int32_t code) {
    spinner_stop();
    print_text(text + TWO_BELLS);
    halt_script(code);
}

// The directive pass writes through the engine and marks the command engine on its failures.
class TEngineDirectiveTarget : public TDirectiveTarget {
public:
    explicit TEngineDirectiveTarget(TCommandMarks& marks) : marks_(marks) {}
    void write_long(uint32_t address, uint32_t value) override { bdm_write_long(address, value); }
    void write_word(uint32_t address, uint16_t value) override { bdm_write_word(address, value); }
    void write_byte(uint32_t address, uint8_t value) override { bdm_write_byte(address, value); }
    void write_spr(uint16_t spr, uint32_t value) override { bdm_write_spr(spr, value); }
    void module_not_selected() override { marks_.module_not_selected(); }
    void record_reset_command() override { marks_.record_reset_command(); }

private:
    TCommandMarks& marks_;
};

// Each bit of GPR7 is tested both ways by the two complementary patterns. mark_first decides
// whether the reset command is recorded before or after the message is printed.
void check_gpr7(uint32_t pattern, const char* message, TCommandMarks& marks, bool mark_first) {
    bdm_write_gpr(7, pattern);
    if (bdm_read_gpr(7) == pattern) {
        return;
    }
    spinner_stop();
    if (mark_first) {
        marks.record_reset_command();
    }
    print_text(std::string(message) + TWO_BELLS);
    if (!mark_first) {
        marks.record_reset_command();
    }
    halt_script(ERROR_PROCESSOR_ACCESS);
}

void ram_test(TCommandMarks& marks) {
    // Each word of the timing routine is written to routine_base and read back. The first mismatch
    // marks the engine and halts; on success the routine is left in RAM for the timing runs.
    for (uint32_t i = 0; i < TIMING_ROUTINE.size(); ++i) {
        const uint32_t address = desc().routine_base + 4 * i;
        bdm_write_long(address, TIMING_ROUTINE[i]);
        if (bdm_read_long(address) != TIMING_ROUTINE[i]) {
            spinner_stop();
            print_text(std::string("Not able to access processor RAM. Try a software reset.") +
                       TWO_BELLS);
            marks.record_reset_command();
            marks.module_not_selected();
            halt_script(ERROR_RAM_ACCESS);
        }
    }
}

struct TTimingRun {
    int64_t count = 0;
    int64_t time_us = 0;
};

[[noreturn]] void cancel_initialisation() {
    // Every pending abort key is taken before the cancel message and halt.
    while (poll_abort()) {
        take_abort_key();
    }
    fail("Initialization canceled by user.", ERROR_INIT_CANCELLED);
}

TTimingRun timing_run(uint32_t start, uint64_t run_us, bool store_loop) {
    // Runs from start for run_us of busy waiting. The store loop also gets a value in GPR5 and a
    // target address in GPR6, and GPR7 counts down from TIMING_COUNT.
    target_set_pc(start);
    if (store_loop) {
        bdm_write_gpr(5, STORE_VALUE);
        bdm_write_gpr(6, desc().routine_base + STORE_TARGET_OFFSET);
    }
    bdm_write_gpr(7, TIMING_COUNT);
    const uint64_t t1 = clock_now_us();
    target_go();
    clock_busy_wait_us(run_us);
    const uint64_t t2 = clock_now_us();
    target_halt();
    // A target that will not halt is reset into debug mode, and initialisation is cancelled.
    if (!target_is_halted()) {
        target_reset_to_debug();
        cancel_initialisation();
    }
    // The loop iterations done equal the start count minus what is left in GPR7; 999,000 left
    // gives a count of 1000.
    const auto count = static_cast<int32_t>(TIMING_COUNT - bdm_read_gpr(7));
    return {count, static_cast<int32_t>(t2 - t1)};
}

// counts * 10 / time, truncated toward zero, at least 1, rounded up when the remainder is more
// than half the divisor. A zero divisor (no time measured) gives 1.
int32_t timing_factor(int64_t counts, int64_t time_us) {
    const auto divisor = static_cast<int32_t>(time_us);
    if (divisor == 0) {
        return 1;
    }
    // Worked examples: 1560 counts over 1000 µs gives 15600 / 1000 = 15, remainder 600 > 500, so
    // 16. 50 counts over 1000 µs gives quotient 0, so 1.
    const int64_t dividend = static_cast<int32_t>(10 * counts);
    const int64_t quotient = dividend / divisor;
    if (quotient == 0) {
        return 1;
    }
    const int64_t remainder = dividend % divisor;
    return static_cast<int32_t>(remainder > divisor / 2 ? quotient + 1 : quotient);
}

void measure_timing_factors() {
    const uint32_t base = desc().routine_base;
    const TTimingRun a = timing_run(base, SHORT_RUN_US, false);
    const TTimingRun b = timing_run(base, LONG_RUN_US, false);
    const TTimingRun c = timing_run(base + STORE_LOOP_OFFSET, SHORT_RUN_US, true);
    // Subtracting run a from the other runs cancels the fixed cost of starting and halting the
    // target. r3 comes from the decrement loop's extra 10 ms, and r2 from both count differences
    // over both time differences.
    const int64_t tba = static_cast<int32_t>(b.time_us - a.time_us);
    const int64_t tca = static_cast<int32_t>(c.time_us - a.time_us);
    desc().timing_factor_r3 = timing_factor(b.count - a.count, tba);
    desc().timing_factor_r2 =
        timing_factor((b.count - a.count) + (c.count - a.count), static_cast<int32_t>(tca + tba));
}

void set_known_or_default_factors() {
    if (state.bus_frequency_known) {
        const int64_t hz = state.bus_frequency_hz;
        // At 40 MHz, r3 = 40 and r2 = 200,000,000 / 9,000,000 = 22. r3 never drops below 1.
        desc().timing_factor_r3 = static_cast<int32_t>(std::max<int64_t>(1, hz / 1'000'000));
        desc().timing_factor_r2 = static_cast<int32_t>(hz * 5 / 9'000'000);
    } else {
        desc().timing_factor_r2 = 1;
        desc().timing_factor_r3 = 1;
    }
}

// Writes the routine's bytes with 32-bit and 16-bit target writes, reading back the neighbours
// of bytes that do not fill a whole halfword or word.
class TRoutineAssembler {
public:
    void feed(uint32_t address, uint8_t byte) {
        // A byte that does not follow the last one flushes the group first. A new group starts at
        // the halfword boundary, and an odd start pulls in the byte below it from the target.
        if (expected_ != address) {
            flush();
        }
        if (buffered_ == 0) {
            word_start_ = address & ~uint32_t{1};
            if ((address & 1) != 0) {
                bytes_[buffered_++] = static_cast<uint8_t>(bdm_read_word(address - 1) >> 8);
            }
        }
        bytes_[buffered_++] = byte;
        // For example, bytes fed at 0x101 to 0x103 join the byte read from 0x100 and go out as one
        // 32-bit write at 0x100.
        if (buffered_ == 4) {
            write_word();
        }
        expected_ = address + 1;
    }

    void flush() {
        // One byte is merged with the low byte of its halfword, and two bytes are written as a
        // halfword. Three bytes take the fourth from the low byte of the next halfword. Clearing
        // expected_ makes the next feed start a new group.
        if (buffered_ == 1) {
            const uint16_t below = bdm_read_word(word_start_);
            bdm_write_word(word_start_, static_cast<uint16_t>(bytes_[0] << 8 | (below & 0xFF)));
        } else if (buffered_ == 2) {
            bdm_write_word(word_start_, static_cast<uint16_t>(bytes_[0] << 8 | bytes_[1]));
        } else if (buffered_ == 3) {
            bytes_[3] = static_cast<uint8_t>(bdm_read_word(word_start_ + 2));
            write_word();
        }
        buffered_ = 0;
        expected_.reset();
    }

private:
    void write_word() {
        bdm_write_long(word_start_, uint32_t{bytes_[0]} << 24 | uint32_t{bytes_[1]} << 16 |
                                        uint32_t{bytes_[2]} << 8 | bytes_[3]);
        buffered_ = 0;
    }

    std::optional<uint32_t> expected_;
    std::array<uint8_t, 4> bytes_{};
    unsigned buffered_ = 0;
    uint32_t word_start_ = 0;
};

// The record's address in RAM, or nothing when it belongs to another section.
std::optional<uint32_t> section_address(uint32_t address) {
    // Without a mask every address is used. With a mask, the bits outside it must equal
    // loaded_section: with mask 0xFFFF and section 0x10000, 0x12340 gives 0x2340 and 0x22340 gives
    // nothing.
    if (!desc().section_mask_set) {
        return address;
    }
    if ((address & ~desc().section_mask) != state.loaded_section) {
        return std::nullopt;
    }
    return address & desc().section_mask;
}

void open_routine_file(TSrecordTextFile& file, const std::string& name) {
    if (!file.open(name)) {
        throw TAlgorithmFileError("Cannot open " + name);
    }
}

// The byte at any address, from the aligned word around it (read once per word).
class TWordReader {
public:
    uint8_t byte_at(uint32_t address) {
        const uint32_t word_address = address & ~uint32_t{3};
        // Only a different aligned word is read again. Byte 0 is the most significant, so address
        // 0x1002 takes bits 15-8 of the word at 0x1000.
        if (!cached_ || *cached_ != word_address) {
            word_ = bdm_read_long(word_address);
            cached_ = word_address;
        }
        return static_cast<uint8_t>(word_ >> (8 * (3 - (address & 3))));
    }

private:
    std::optional<uint32_t> cached_;
    uint32_t word_ = 0;
};

}  // namespace

void set_bus_frequency_hz(int32_t hz) {
    state.bus_frequency_hz = hz;
    state.bus_frequency_known = true;
}

bool bus_frequency_known() {
    return state.bus_frequency_known;
}

void set_reset_only_marker() {
    state.reset_only = true;
}

void connect_target() {
    // The interface link is installed only when no link is yet installed. A failed connect, as
    // when no port is open, returns without a message.
    if (!bdm_link_installed()) {
        use_interface_link();
    }
    TBdmLink& link = bdm_link();
    if (!link.connect()) {
        return;
    }
    link.open();
    write_lines_idle();
    // The presence check comes after opening the path and idling the lines; a missing cable halts
    // with its own error.
    if (!cable_present()) {
        print_line("PowerPC Cable not detected.");
        halt_script(ERROR_CABLE_NOT_DETECTED);
    }
    enter_background_mode();
}

bool enter_background_mode() {
    bdm_link().open();
    if (!cable_present()) {
        return false;
    }
    // A second reset into debug mode is tried only when the first fails.
    return target_reset_to_debug() || target_reset_to_debug();
}

void end_if_target_lost() {
    // When an abort was requested this returns quietly. Otherwise it separates a missing cable
    // from a target that will not enter background mode.
    if (abort_requested()) {
        return;
    }
    spinner_stop();
    finish_line();
    if (!cable_present()) {
        print_line("PowerPC Cable not detected.");
        halt_script(ERROR_CABLE_NOT_DETECTED);
    }
    fail("Cannot enter background mode. Check connections.", ERROR_BACKGROUND_MODE);
}

bool initialize_target(TCommandMarks& marks) {
    set_cmf_defaults(desc());
    print_line("");
    print_text("Initializing.");
    spinner_start();
    write_lines_idle();
    if (!enter_background_mode()) {
        fail("Cannot enter background mode. Check connections.", ERROR_BACKGROUND_MODE);
    }
    check_gpr7(PATTERN_A, "Not able to access processor. Try a software reset.", marks, true);
    check_gpr7(PATTERN_B, "Not able to access processor. Try software reset.", marks, false);
    set_context_srr1(MSR_IMAGE_AFTER_RESET);
    // A reset-only request skips the directives and timing, and is cleared so that it applies only
    // once.
    if (state.reset_only) {
        spinner_stop();
        print_text("Target has been RESET and is active.");
        state.reset_only = false;
        return true;
    }
    TEngineDirectiveTarget directive_target(marks);
    parse_algorithm_directives(directive_target);
    // The timing is measured only when the directives ask for a timing test and no bus frequency
    // was given.
    if (!desc().timing_test || state.bus_frequency_known) {
        set_known_or_default_factors();
    } else {
        ram_test(marks);
        measure_timing_factors();
    }
    // The factors go to GPR2 and GPR3 after the timing runs, which used GPR5 to GPR7.
    bdm_write_gpr(2, static_cast<uint32_t>(desc().timing_factor_r2));
    bdm_write_gpr(3, static_cast<uint32_t>(desc().timing_factor_r3));
    spinner_stop();
    print_text("Initialized.");
    return true;
}

bool load_algorithm_routine(const std::string& file_name) {
    TSrecordTextFile& shared = algorithm_text_file();
    // The name is kept even if loading fails, because select_routine_section() reloads from it on
    // a section change.
    state.loaded_file = file_name;
    TSrecordTextFile file;
    open_routine_file(file, file_name);
    TRoutineAssembler assembler;
    while (!file.eof()) {
        const bool record = file.read_record(true);
        // A read error is passed to the shared algorithm file before returning false. Bytes
        // already buffered by the assembler are not written.
        if (file.error()) {
            shared.set_error(true);
            return false;
        }
        const std::optional<uint32_t> at = record ? section_address(file.address()) : std::nullopt;
        if (!at) {
            continue;
        }
        const auto data = file.data();
        for (uint32_t i = 0; i < data.size(); ++i) {
            assembler.feed(*at + i, data[i]);
        }
    }
    // The final flush writes a trailing partial halfword or word.
    assembler.flush();
    return true;
}

bool verify_algorithm_routine(const std::string& file_name) {
    TSrecordTextFile file;
    open_routine_file(file, file_name);
    TWordReader reader;
    while (!file.eof()) {
        const bool record = file.read_record(true);
        const std::optional<uint32_t> at = record ? section_address(file.address()) : std::nullopt;
        if (!at) {
            continue;
        }
        uint32_t current = *at;
        for (const uint8_t expected : file.data()) {
            // The first differing byte closes the file and halts, reporting that byte's address.
            if (reader.byte_at(current) != expected) {
                file.close();
                print_line(std::string("Error loading .") + "PC" + "P file : " + file_name +
                           " at address " + hex_long(current));
                halt_script(ERROR_ALGORITHM_LOAD);
            }
            ++current;
        }
    }
    return true;
}

uint32_t select_routine_section(uint32_t entry, bool announce) {
    // Without a mask, or for entry 0, the entry is used unchanged and nothing is reloaded.
    if (!desc().section_mask_set || entry == 0) {
        return entry;
    }
    const uint32_t section = entry & ~desc().section_mask;
    if (section != state.loaded_section) {
        // The section is recorded before the reload so that section_address() keeps only the new
        // section's records. For example, with mask 0xFFFF, entry 0x20010 loads section 0x20000
        // and returns 0x10.
        state.loaded_section = section;
        if (announce) {
            finish_line();
            print_text("Loading programming algorithm routine...");
        }
        TSrecordTextFile& shared = algorithm_text_file();
        // The shared file's error flag is saved and restored, so a reload does not change it.
        const bool error = shared.error();
        load_algorithm_routine(state.loaded_file);
        shared.set_error(error);
        if (announce) {
            print_text("Done.");
        }
    }
    return entry & desc().section_mask;
}

uint32_t loaded_section() {
    return state.loaded_section;
}

void target_init_reset() {
    // Clears the known frequency, the reset-only request, the loaded section and the file name.
    state = TTargetInitState();
}

const TStateReset STATE_RESET(TResetLayer::CHIP, "chip/target_init", target_init_reset);
