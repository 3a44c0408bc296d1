// The development port as the host drives it: reset into background mode, instruction stuffing,
// memory access, sequencing errors, fast download and garbage input.
#include <random>

#include "tests/sim/mpc5xx/target_fixture.h"

using namespace bdm_host;
using namespace mpc5xx_map;

using PortTest = TTargetTest;

TEST_P(PortTest, ResetEntersBackgroundModeOnlyWhenDsckIsHigh) {
    // With DSCK low, the HRESET pulse leaves the core running.
    link_->reset_target(false);
    EXPECT_FALSE(host().is_halted());
    EXPECT_FALSE(chip().frozen());

    reset_to_background();
    // After a reset with DSCK high, a null command returns PORT_NULL with freeze set, and SRR0
    // holds 0x100.
    TFrameResult probe = host().command(0);
    EXPECT_FALSE(probe.not_ready);
    EXPECT_EQ(probe.status, PORT_NULL);
    EXPECT_TRUE(probe.freeze);
    EXPECT_EQ(chip().core_state().srr0, 0x100u);
    // The first ECR read returns the reset cause and clears it, so the second read gives 0.
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), ECR_RESET);
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), 0u) << "reading ECR clears it";
}

TEST_P(PortTest, FaultsKeepTheTargetOutOfBackgroundMode) {
    TSimConfig config;
    // With no_background_mode the port answers and is ready, but freeze is never set, so halt()
    // fails.
    config.no_background_mode = true;
    build(config);
    reset_to_background();
    TFrameResult probe = host().command(0);
    EXPECT_FALSE(probe.not_ready);
    EXPECT_FALSE(probe.freeze);
    EXPECT_FALSE(host().halt());

    config = {};
    // With not_ready the port never reports ready: the cable link gives up after 500 DSDO polls,
    // and the chip link asks port_ready(). is_halted() rejects any not-ready reply.
    config.not_ready = true;
    build(config);
    reset_to_background();
    probe = host().command(0);
    EXPECT_TRUE(probe.not_ready);
    EXPECT_FALSE(host().is_halted());
}

TEST_P(PortTest, GprWriteAndReadByInstructionStuffing) {
    reset_to_background();
    const struct {
        unsigned gpr;
        uint32_t value;
    } cases[] = {{0, 0x0000'0001},  {7, 0xAAAA'AAAA},  {7, 0x5555'5555},
                 {12, 0x8000'0000}, {30, 0xFFFF'FFFF}, {31, 0x1234'5678}};
    for (const auto& c : cases) {
        host().write_gpr(c.gpr, c.value);
        // The core state is checked before the read back, so an error made the same way in both
        // directions cannot hide.
        EXPECT_EQ(chip().core_state().gpr[c.gpr], c.value) << "r" << c.gpr;
        EXPECT_EQ(host().read_gpr(c.gpr), c.value) << "r" << c.gpr;
    }
}

TEST_P(PortTest, SprWriteAndReadThroughR30) {
    reset_to_background();
    host().write_spr(MPC5XX_SPR_DER, 0x30C2'000F);
    EXPECT_EQ(chip().der(), 0x30C2'000Fu);
    EXPECT_EQ(host().read_spr(MPC5XX_SPR_DER), 0x30C2'000Fu);
    // SPR 287 is PVR, which the chip reports as MPC5XX_PVR.
    EXPECT_EQ(host().read_spr(287), MPC5XX_PVR);
    host().write_spr(SPR_SRR0, 0x003F'8000);
    EXPECT_EQ(host().read_spr(SPR_SRR0), 0x003F'8000u);
}

TEST_P(PortTest, MemoryReadAndWriteOfEachWidth) {
    reset_to_background();
    const struct {
        uint32_t address;
        unsigned size;
        uint32_t value;
    } cases[] = {
        {RAM_END - 4, 4, 0xCAFE'F00D},     {RAM_END - 0x100, 2, 0xBEEF},
        {RAM_END - 0x101, 1, 0x5A},        {REGISTERS_BASE + 4, 4, 0x0000'FF00},
        {REGISTERS_BASE + 0xE, 2, 0x556C},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(host().write_memory(c.address, c.size, c.value)) << std::hex << c.address;
        uint32_t stored = 0;
        // peek checks the stored value directly, independent of the host's read path.
        ASSERT_TRUE(chip().peek(c.address, c.size, stored));
        EXPECT_EQ(stored, c.value) << std::hex << c.address;
        uint32_t read = 0;
        EXPECT_TRUE(host().read_memory(c.address, c.size, read)) << std::hex << c.address;
        EXPECT_EQ(read, c.value) << std::hex << c.address;
    }
    uint32_t erased = 0;
    // Flash that was never programmed reads as all ones.
    EXPECT_TRUE(host().read_memory(FLASH_BASE + 0x100, 4, erased));
    EXPECT_EQ(erased, 0xFFFF'FFFFu);
    // The routine loader writes whole words at halfword-aligned addresses.
    const uint32_t halfword_aligned = RAM_END - 0x1E;
    EXPECT_TRUE(host().write_memory(halfword_aligned, 4, 0x0102'0304));
    uint32_t high = 0;
    uint32_t low = 0;
    // The word is stored big-endian across the two halfwords: 0x0102 at the lower address and
    // 0x0304 two bytes on.
    ASSERT_TRUE(chip().peek(halfword_aligned, 2, high));
    ASSERT_TRUE(chip().peek(halfword_aligned + 2, 2, low));
    EXPECT_EQ(high, 0x0102u);
    EXPECT_EQ(low, 0x0304u);
}

// The block read's pipeline: a load at a displacement from r30 and mtspr DPDR, r31 per element;
// each element's value shifts out with the next element's load, the last with a harmless frame.
TEST_P(PortTest, BlockReadPipelinesLoadsAtDisplacementsFromR30) {
    reset_to_background();
    const uint32_t base = RAM_END - 0x400;
    for (uint32_t i = 0; i < 16; ++i) {
        // Byte i holds 0xA0 + i, so a load of width w at displacement k*w returns the w bytes
        // starting at 0xA0 + k*w.
        ASSERT_TRUE(chip().poke(base + i, 1, 0xA0 + i));
    }
    const struct {
        unsigned width;
        uint32_t load;
        std::vector<uint32_t> expected;
    } cases[] = {{1, LBZ, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}},
                 {2, LHZ, {0xA0A1, 0xA2A3, 0xA4A5, 0xA6A7}},
                 {4, LWZ, {0xA0A1'A2A3, 0xA4A5'A6A7, 0xA8A9'AAAB, 0xACAD'AEAF}}};
    for (const auto& c : cases) {
        host().write_gpr(30, base);
        std::vector<uint32_t> values;
        for (uint32_t k = 0; k < c.expected.size(); ++k) {
            // The reply to load k carries DPDR as set by element k-1's mtspr. For example, with
            // width 2 the load at k = 1 returns 0xA0A1. The reply to the first load carries
            // nothing from this block and is skipped.
            TFrameResult load = host().instruction(c.load | R31_AT_R30 | (k * c.width));
            if (k > 0) {
                values.push_back(load.value);
            }
            host().instruction(MTSPR | gpr_field(31) | spr_field(MPC5XX_SPR_DPDR));
        }
        // AND_R0 serves as the harmless frame that shifts out the last element.
        values.push_back(host().instruction(AND_R0).value);
        EXPECT_EQ(values, c.expected) << "width " << c.width;
    }
}

TEST_P(PortTest, AccessOutsideTheMemoryMapReportsAnException) {
    reset_to_background();
    // Reading ECR once clears the reset cause, so each case's ECR shows only its own machine
    // check.
    host().read_spr(MPC5XX_SPR_ECR);
    const struct {
        uint32_t address;
        bool write;
    } cases[] = {{0x0010'0000, false}, {0x0010'0000, true}, {RAM_END, false},
                 {ram() - 4, true},    {FLASH_BASE, true},  {0xFFFF'FFFC, false}};
    // Every case must fail, leave its address in DAR, keep the core frozen and report a machine
    // check. The ECR read then clears that check for the next case.
    for (const auto& c : cases) {
        uint32_t value = 0;
        bool ok = c.write ? host().write_memory(c.address, 4, 0x1111'2222)
                          : host().read_memory(c.address, 4, value);
        EXPECT_FALSE(ok) << std::hex << c.address << (c.write ? " write" : " read");
        EXPECT_EQ(chip().core_state().dar, c.address);
        EXPECT_TRUE(chip().frozen());
        EXPECT_EQ(host().read_spr(MPC5XX_SPR_ECR), ECR_MACHINE_CHECK);
    }
    uint32_t value = 0;
    EXPECT_TRUE(host().read_memory(RAM_END - 4, 4, value)) << "the port recovers";
}

// The paged flash's chip select answers past the 64 KiB window, which repeats through it.
TEST_P(PortTest, PagedFlashAnswersPastTheWindowAsItsChipSelectDecodes) {
    reset_to_background();
    const uint32_t page = 2;
    // Page 2's first and last four bytes are placed straight into the cells, bypassing the port.
    uint8_t* cells = target_->paged_flash().cells().data() + page * PAGED_WINDOW_SIZE;
    const uint8_t first[] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t last[] = {0xEE, 0xDD, 0xCC, 0xBB};
    std::copy(std::begin(first), std::end(first), cells);
    std::copy(std::begin(last), std::end(last), cells + PAGED_WINDOW_SIZE - 4);
    // Writing the page register with PFL_PAGE_WEN selects page 2 for the window.
    ASSERT_TRUE(host().write_memory(PAGED_FLASH_CONTROLLER_BASE, 4, PFL_PAGE_WEN | page));
    const struct {
        uint32_t address;
        bool answers;
        uint32_t value;
    } cases[] = {
        {PAGED_WINDOW_BASE, true, 0x1122'3344},
        {PAGED_WINDOW_BASE + PAGED_WINDOW_SIZE - 4, true, 0xEEDD'CCBB},
        {PAGED_WINDOW_BASE + PAGED_WINDOW_SIZE, true, 0x1122'3344},
        {PAGED_WINDOW_BASE + PAGED_CHIP_SELECT_SIZE - 4, true, 0xEEDD'CCBB},
        {PAGED_WINDOW_BASE + PAGED_CHIP_SELECT_SIZE, false, 0},
    };
    // Reading at window + size returns the first word again, because the window repeats through
    // the chip select. The first address past the chip select raises an exception.
    for (const auto& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(host().read_memory(c.address, 4, value), c.answers) << std::hex << c.address;
        if (c.answers) {
            EXPECT_EQ(value, c.value) << std::hex << c.address;
        }
    }
    // A block read of 64 words from 32 bytes before the window's end, as a read-ahead fetches it.
    host().write_gpr(30, PAGED_WINDOW_BASE + PAGED_WINDOW_SIZE - 32);
    // The first 8 words lie inside the window and the other 56 lie past it, and every load must
    // answer.
    for (uint32_t k = 0; k < 64; ++k) {
        host().instruction(LWZ | R31_AT_R30 | (4 * k));
        EXPECT_FALSE(host().raised_exception()) << "word " << k;
    }
}

TEST_P(PortTest, DataWhereAnInstructionIsDueIsASequencingError) {
    reset_to_background();
    // r5 holds a known value, so a frame that wrongly took effect would show in the check below.
    host().write_gpr(5, 0x0000'0005);
    host().data(0x1111'1111);
    // Both frames below shift in while the error statuses shift out, so neither takes effect.
    EXPECT_EQ(host().instruction(MFSPR | gpr_field(5) | spr_field(MPC5XX_SPR_DPDR)).status,
              PORT_SEQUENCE_ERROR);
    EXPECT_EQ(host().data(0x2222'2222).status, PORT_EXCEPTION);
    // After the two error statuses, the port is back to PORT_NULL and the core is still frozen.
    TFrameResult after = host().command(0);
    EXPECT_EQ(after.status, PORT_NULL);
    EXPECT_TRUE(after.freeze);
    EXPECT_EQ(host().read_gpr(5), 0x0000'0005u);
}

TEST_P(PortTest, InstructionWhereDataIsDueIsASequencingError) {
    reset_to_background();
    host().write_gpr(6, 0x66);
    host().instruction(MFSPR | gpr_field(6) | spr_field(MPC5XX_SPR_DPDR));
    // The mfspr expects its data next. Sending AND_R0 as an instruction instead is the error,
    // reported on the next two frames, and r6 keeps its value.
    host().instruction(AND_R0);
    EXPECT_EQ(host().command(0).status, PORT_SEQUENCE_ERROR);
    EXPECT_EQ(host().command(0).status, PORT_EXCEPTION);
    EXPECT_EQ(host().read_gpr(6), 0x66u);
}

TEST_P(PortTest, FastDownloadStoresEveryWordAndSetsTheDownloadFlag) {
    reset_to_background();
    const uint32_t base = RAM_END - 0x200;
    // A sentinel one word past the block shows whether the closing frame's word was stored.
    ASSERT_TRUE(chip().poke(base + 4 * 16, 4, 0x0BAD'F00D));
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 16; ++i) {
        words.push_back(0x1000'0000 + i * 0x0101'0101);
    }
    EXPECT_TRUE(host().write_block(base, words));
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t stored = 0;
        ASSERT_TRUE(chip().peek(base + 4 * i, 4, stored));
        EXPECT_EQ(stored, words[i]) << i;
    }
    uint32_t after = 0;
    ASSERT_TRUE(chip().peek(base + 4 * 16, 4, after));
    EXPECT_EQ(after, 0x0BAD'F00Du) << "the closing frame's word is not stored";
    // write_block sets r30 to base - 4. With 16 words downloaded, r30 ends at base + 4 * 15, the
    // address of the last word.
    EXPECT_EQ(chip().core_state().gpr[30], base + 4 * 15);
}

TEST_P(PortTest, FastDownloadFailuresClearTheDownloadFlag) {
    const struct {
        const char* name;
        uint32_t address;
        bool closing_frame;
    } cases[] = {{"no closing frame", RAM_END - 0x100, false},
                 {"unmapped", 0x0010'0000, true},
                 {"flash not in program mode", FLASH_BASE + 0x40, true},
                 {"runs past the end of RAM", RAM_END - 8, true}};
    // Each failure is followed by a good block at RAM_END - 0x40, showing the flag is cleared and
    // downloading still works. Four words from RAM_END - 8 put the third at RAM_END.
    for (const auto& c : cases) {
        reset_to_background();
        EXPECT_FALSE(host().write_block(c.address, {1, 2, 3, 4}, c.closing_frame)) << c.name;
        EXPECT_TRUE(host().write_block(RAM_END - 0x40, {7})) << c.name << ": next block";
    }
}

// A block whose start command never took effect must fail even right after a clean one.
TEST_P(PortTest, DownloadFlagSpeaksOnlyForTheBlockJustSent) {
    const uint32_t branch_to_self = 0x4800'0000;
    const struct {
        const char* name;
        void (*prepare)(THost& host, uint32_t ram);
    } cases[] = {
        {"core running", [](THost& host, uint32_t ram) { host.go(ram); }},
        {"core waiting for data",
         [](THost& host, uint32_t) {
             host.instruction(MFSPR | gpr_field(5) | spr_field(MPC5XX_SPR_DPDR));
         }},
    };
    for (const auto& c : cases) {
        reset_to_background();
        ASSERT_TRUE(chip().poke(ram(), 4, branch_to_self));
        // A clean block first sets the download flag, so the failure below can only come from
        // judging the new block alone.
        ASSERT_TRUE(host().write_block(RAM_END - 0x40, {7})) << c.name;
        c.prepare(host(), ram());
        EXPECT_FALSE(host().write_block(RAM_END - 0x100, {1, 2, 3, 4})) << c.name;
    }
}

TEST_P(PortTest, GarbageNeverUpsetsThePort) {
    // The fixed seed gives the same frames on every run and over both links.
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        reset_to_background();
        for (int i = 0; i < 200; ++i) {
            uint32_t word = random();
            // About one frame in four is a command. Bit 2 chooses the control bit, and a command
            // takes its value from the word's upper bits.
            bool command = (word & 3) == 0;
            link_->frame(command, (word & 4) != 0, command ? word >> 8 : random());
        }
        // Only a fresh reset is allowed before the port must round-trip r7 again.
        reset_to_background();
        host().write_gpr(7, 0xAAAA'AAAA);
        ASSERT_EQ(host().read_gpr(7), 0xAAAA'AAAAu) << "round " << round;
    }
}

// Each port test runs once through the cable and once at frame level.
INSTANTIATE_TEST_SUITE_P(Links, PortTest, testing::Values(TLinkKind::CABLE, TLinkKind::FRAMES),
                         link_name);
