// The programming tests' rig: the simulated chip over the cable with a "module" in RAM and stand-in
// routines (see programming_test.cpp), shared by the program and the verify/erase tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "chip/algorithm_file.h"
#include "chip/target_init.h"
#include "commands/command_table.h"
#include "commands/module_select.h"
#include "commands/module_state.h"
#include "commands/programming.h"
#include "commands/read_cache.h"
#include "commands/routine_calls.h"
#include "commands/script.h"
#include "commands/verify_erase.h"
#include "image/image_store.h"
#include "image/module_layout.h"
#include "image/range_check.h"
#include "shell/text.h"
#include "tests/chip/bdm_fixture.h"

// The module's image occupies BASE to BASE + MODULE_SIZE - 1. Each routine below ends with TRAP.
constexpr uint32_t BASE = 0x20000;
constexpr uint32_t MODULE_SIZE = 0x400;
constexpr uint32_t TRAP = 0x7FE00008;

// Logs r4 and r5 at r9 (r9 += 8), copies r5 bytes from r6 to r4, r0 := 0.
inline const std::vector<uint32_t> COPY_ROUTINE = {0x90890000, 0x90A90004, 0x39290008, 0x7CA903A6,
                                                   0x38E6FFFF, 0x3904FFFF, 0x8D670001, 0x9D680001,
                                                   0x4200FFF8, 0x38000000, TRAP};
// Logs r5, r7 and r8 at r9 (r9 += 12), r0 := 0.
inline const std::vector<uint32_t> ROW_ROUTINE = {0x90A90000, 0x90E90004, 0x91090008,
                                                  0x3929000C, 0x38000000, TRAP};
// Leaves 1 in r0, where the other routines leave 0, so the call is reported as failed.
inline const std::vector<uint32_t> FAILING_ROUTINE = {0x38000001, TRAP};
// Voltage on and off count in r12.
inline const std::vector<uint32_t> VOLTAGE_ON = {0x398C0001, 0x38000000, TRAP};
// Counts r12 back down; SetUp clears r12, so equal numbers of on and off calls leave it at 0.
inline const std::vector<uint32_t> VOLTAGE_OFF = {0x398CFFFF, 0x38000000, TRAP};

// One data record: its start address and byte count, used by both feed and write_srecords.
struct TRecord {
    uint32_t address;
    uint32_t length;
};

// Whether a status line holds `text`.
inline bool printed(const std::string& text) {
    for (const std::string& line : status_lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The module's initial bytes, e.g. offset 5 gives 0x05 ^ 0xA5 = 0xA0.
inline uint8_t pattern(uint32_t offset) {
    return static_cast<uint8_t>(offset ^ 0xA5);
}

// The byte expected at an address, truncated to 8 bits: 0x20000 * 7 + 3 = 0xE0003 gives 0x03, and
// 0x20001 gives 0x0A.
inline uint8_t data_byte(uint32_t address) {
    return static_cast<uint8_t>(address * 7 + 3);
}

class ProgrammingTest : public BdmCableTest {
protected:
    void SetUp() override {
        BdmCableTest::SetUp();
        ASSERT_TRUE(target_reset_to_debug());
        // RAM layout: routines at 0x100, 0x180 and 0x1A0, the log at 0x400, a 64-byte buffer at
        // 0x800 and the module at 0x1000. COPY_ROUTINE's 11 words end at 0x12C, before VOLTAGE_ON.
        module_ = ram() + 0x1000;
        log_ = ram() + 0x400;
        auto& entry = module_state().entry;
        entry[ENTRY_RAM_BUFFER] = ram() + 0x800;
        entry[ENTRY_RAM_BUFFER_SIZE] = 0x40;
        entry[ENTRY_MODULE_START] = module_;
        entry[ENTRY_MODULE_SIZE] = MODULE_SIZE;
        entry[ENTRY_PROGRAM_BYTES] = place(0x100, COPY_ROUTINE);
        entry[ENTRY_VOLTAGE_ON] = place(0x180, VOLTAGE_ON);
        entry[ENTRY_VOLTAGE_OFF] = place(0x1A0, VOLTAGE_OFF);
        // The module state and the layout are given the same base and size so both agree.
        module_state().base_address = BASE;
        module_layout().base_address = BASE;
        module_layout().module_size = MODULE_SIZE;
        // Filled with pattern() so bytes that were never programmed stand out from data_byte().
        for (uint32_t i = 0; i < MODULE_SIZE; ++i) {
            bdm_write_byte(module_ + i, pattern(i));
        }
        // r9 is the log pointer the routines advance; r12 holds the voltage count.
        bdm_write_gpr(9, log_);
        bdm_write_gpr(12, 0);
    }
    // Writes the words one after another from ram() + offset and returns that address, ready to
    // store in an entry.
    uint32_t place(uint32_t offset, const std::vector<uint32_t>& code) {
        for (size_t i = 0; i < code.size(); ++i) {
            bdm_write_long(ram() + offset + 4 * static_cast<uint32_t>(i), code[i]);
        }
        return ram() + offset;
    }
    template <typename TStep>
    std::optional<int32_t> run(TStep step) {
        try {
            step();
        } catch (const TProcessExit& exit) {
            return exit.code;
        }
        return std::nullopt;
    }
    void feed(const std::vector<TRecord>& records) {
        // The range passed to engine_start is inclusive, hence the -1. Each record moves the
        // current address before its bytes, and flush_block sends whatever is still buffered.
        engine_start(static_cast<int32_t>(BASE), static_cast<int32_t>(BASE + MODULE_SIZE - 1));
        for (const TRecord& r : records) {
            set_current_address(r.address);
            for (uint32_t i = 0; i < r.length; ++i) {
                feed_byte(data_byte(r.address + i));
            }
        }
        flush_block();
    }
    // The log as words, `width` words per call.
    std::vector<std::vector<uint32_t>> calls(size_t width) {
        std::vector<std::vector<uint32_t>> out;
        // The log ends at r9's current value. Only whole groups of `width` words are returned, and
        // a trailing partial group is dropped.
        const uint32_t end = bdm_read_gpr(9);
        for (uint32_t at = log_; at + 4 * width <= end; at += 4 * static_cast<uint32_t>(width)) {
            std::vector<uint32_t> call;
            for (size_t i = 0; i < width; ++i) {
                call.push_back(bdm_read_long(at + 4 * static_cast<uint32_t>(i)));
            }
            out.push_back(call);
        }
        return out;
    }
    // Writes S2 records with 24-bit addresses. The count byte is length + 4 (three address bytes
    // and the checksum), and the checksum is written as 00. For example, {0x20000, 2} gives
    // "S2060200000 30A00" without the space, i.e. "S20602000003 0A00" collapsed to S2060200000
    // 30A00. Every call overwrites the same per-process file.
    std::string write_srecords(const std::vector<TRecord>& records,
                               const std::string& header = "") {
        const auto path = std::filesystem::temp_directory_path() /
                          ("program_" + std::to_string(::getpid()) + ".S19");
        std::ofstream out(path);
        if (!header.empty()) {
            out << header << "\n";
        }
        for (const TRecord& r : records) {
            std::string line = "S2";
            char pair[3];
            auto put = [&](uint32_t v) {
                snprintf(pair, sizeof pair, "%02X", v & 0xFF);
                line += pair;
            };
            put(r.length + 4);
            put(r.address >> 16);
            put(r.address >> 8);
            put(r.address);
            for (uint32_t i = 0; i < r.length; ++i) {
                put(data_byte(r.address + i));
            }
            put(0);
            out << line << "\n";
        }
        return path.string();
    }

    uint32_t module_ = 0;
    uint32_t log_ = 0;
};
