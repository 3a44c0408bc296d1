// The simulated MPC5xx-family chip: core, internal RAM, register block, mapped bus devices,
// reset, background (debug) mode and the development port at frame level.
//
// Contract:
// - Memory: RAM of config.ram_size bytes ending at RAM_END; the register block (plain registers
//   that read back what was written: watchdog, chip configuration) with mapped devices taking
//   precedence inside it; devices added with map_device; anything else fails on the bus.
// - Time: the core runs at config.clock_hz, CYCLES_PER_INSTRUCTION cycles per instruction plus
//   STORE_EXTRA_CYCLES per store, lazily: every port access,
//   reset line change and catch_up() first runs the core for the real (platform/clock) time that
//   passed since the last one, at most MAX_CATCH_UP_US of it, so a core left running while the
//   host idles for a long time loses the excess instead of stalling the next access. The time
//   spent interpreting inside a catch-up is not run time (the host sees it as a pause of its own),
//   and the core never runs past the present by more than one instruction, so its pace matches
//   the configured clock against the real clock at any clock rate. While the core is frozen or
//   held in reset, the chip's clock (cycle(), what devices time their operations by) still
//   advances with the real time that passed, at most MAX_CATCH_UP_US per catch-up.
// - Reset: set_hreset(true) holds the chip in reset (port not ready, core stopped); releasing it
//   resets the core, the port and the devices (RAM keeps its contents) and enters background mode
//   when DSCK is high at that moment. request_reset() is a reset from inside the chip (the port's
//   reset commands); it counts in internal_reset_count() so a cable can latch it.
// - Background mode (frozen): entered at reset as above, on an exception whose cause bit is set in
//   DER (a trap is a program exception), on the non-maskable breakpoint request (port command
//   0x7F; DER bit 31), on the maskable request (0x3F; DER bit 30, only while MSR[RI] is set). The
//   cause goes into ECR (reading ECR clears it); SRR0/SRR1 are saved as the exception would.
//   Exceptions of instructions fed while frozen set ECR (and DAR/DSISR for data accesses) but
//   leave SRR0 and SRR1 alone. rfi fed through the port leaves background mode.
// - Development port (one frame in, the reply of the previous frame out):
//   * replies: status PORT_VALID_DATA with the DPDR value after an instruction that wrote DPDR;
//     PORT_NULL otherwise; PORT_EXCEPTION after an instruction (or a download store) that raised
//     an exception; PORT_SEQUENCE_ERROR when a data frame came while the core wanted an
//     instruction or the other way round, followed by PORT_EXCEPTION in the next reply. A frame
//     shifted in while an error status shifts out is ignored.
//   * with a status other than PORT_VALID_DATA the top two data bits are flags: PORT_FLAG_FREEZE
//     (the core is frozen) and PORT_FLAG_DOWNLOAD: set by the start-download command, kept while
//     the download runs and after it ends cleanly (the end command followed by its closing data
//     frame, whose value is discarded) until a frame other than a no-operation arrives; clear
//     after a store of the download failed, while the end command waits for its closing frame,
//     after an instruction interrupted the download, and after reset.
//   * reply data is left-aligned: a 10-bit frame shifts out its top 7 bits.
//   * frames reaching a port that is not ready (in reset, or the not-ready fault) are ignored and
//     answer all ones, as the undriven line reads.
//   * while not frozen, instruction and data frames are ignored; commands still act.
// - Faults (TChipConfig): halt_ignored: the breakpoint requests (commands 0x7F and 0x3F) do
//   nothing, while traps and other exceptions still enter background mode; async_reset_frame n:
//   the chip resets itself (as request_reset) when the n-th port frame since power-on ends;
//   ram_stuck_bits: RAM bytes whose masked bits keep their value whatever is written;
//   gpr_stuck_bits: registers whose masked bits keep their value, as the port and a routine see
//   them (forced around every instruction fed through the port and after every run).
// - Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/config/sim_config.h"
#include "sim/mpc5xx/bus_device.h"
#include "sim/mpc5xx/memory_map.h"
#include "sim/ppc/ppc.h"

// Special-purpose registers of the chip (beyond those the core implements).
constexpr unsigned MPC5XX_SPR_EIE = 80;  // write: MSR[EE] and MSR[RI] set
constexpr unsigned MPC5XX_SPR_EID = 81;  // write: MSR[EE] clear, MSR[RI] set
constexpr unsigned MPC5XX_SPR_NRI = 82;  // write: MSR[EE] and MSR[RI] clear
constexpr unsigned MPC5XX_SPR_ECR = 148;
constexpr unsigned MPC5XX_SPR_DER = 149;
constexpr unsigned MPC5XX_SPR_DPDR = 630;
constexpr unsigned MPC5XX_SPR_IMMR = 638;

constexpr uint32_t MPC5XX_PVR = 0x0002'0020;
constexpr uint32_t MPC5XX_IMMR = 0x0000'0000;

// Cause bits of ECR, and the matching enable bits of DER.
constexpr uint32_t ECR_RESET = 0x4000'0000;
constexpr uint32_t ECR_CHECKSTOP = 0x2000'0000;
constexpr uint32_t ECR_MACHINE_CHECK = 0x1000'0000;
constexpr uint32_t ECR_EXTERNAL = 0x0200'0000;
constexpr uint32_t ECR_ALIGNMENT = 0x0100'0000;
constexpr uint32_t ECR_PROGRAM = 0x0080'0000;
constexpr uint32_t ECR_FLOATING_POINT_UNAVAILABLE = 0x0040'0000;
constexpr uint32_t ECR_SYSTEM_CALL = 0x0004'0000;
constexpr uint32_t ECR_TRACE = 0x0002'0000;
constexpr uint32_t ECR_LOAD_STORE_BREAKPOINT = 0x0000'0008;
constexpr uint32_t ECR_INSTRUCTION_BREAKPOINT = 0x0000'0004;
constexpr uint32_t ECR_MASKABLE_BREAKPOINT = 0x0000'0002;
constexpr uint32_t ECR_NON_MASKABLE_BREAKPOINT = 0x0000'0001;
constexpr uint32_t DER_RESET_VALUE = 0x2002'000F;

// The ECR cause bit an exception of the core sets (0 for NONE).
uint32_t mpc5xx_ecr_cause(TPpcExceptionKind kind);

// Development port commands (7-bit, sent with the control bit set).
constexpr uint32_t PORT_CMD_NOP = 0x00;
constexpr uint32_t PORT_CMD_HARD_RESET = 0x01;
constexpr uint32_t PORT_CMD_SOFT_RESET = 0x02;
constexpr uint32_t PORT_CMD_START_DOWNLOAD = 0x63;
constexpr uint32_t PORT_CMD_END_DOWNLOAD = 0x43;
constexpr uint32_t PORT_CMD_MASKABLE_BREAK = 0x3F;
constexpr uint32_t PORT_CMD_NON_MASKABLE_BREAK = 0x7F;
constexpr uint32_t PORT_CMD_NEGATE_BREAK = 0x1F;

// Reply status values.
constexpr uint8_t PORT_VALID_DATA = 0;
constexpr uint8_t PORT_SEQUENCE_ERROR = 1;
constexpr uint8_t PORT_EXCEPTION = 2;
constexpr uint8_t PORT_NULL = 3;
constexpr uint32_t PORT_FLAG_FREEZE = 0x8000'0000;
constexpr uint32_t PORT_FLAG_DOWNLOAD = 0x4000'0000;

// Longest stretch of real time one catch-up runs the core for.
constexpr uint64_t MAX_CATCH_UP_US = 1'000'000;

// The core's pace: the timing routine's decrement loop takes 10 cycles a pass and its
// store-and-decrement loop 18, as on the parts the timing factors were calibrated on, so the
// factors measured by the timing routine equal those computed from a known clock (MHz and
// MHz * 5 / 9).
constexpr uint64_t CYCLES_PER_INSTRUCTION = 5;
constexpr uint64_t STORE_EXTRA_CYCLES = 3;

// One frame into the port. command: mode bit 1 (7-bit field, data holds the low 7 bits);
// otherwise mode 0 with a 32-bit field. control: the control bit (data for the core / a command).
struct TPortFrame {
    bool command = false;
    bool control = false;
    uint32_t data = 0;
};

// One frame out of the port: the status bits and the data field, left-aligned.
struct TPortReply {
    uint8_t status = PORT_NULL;
    uint32_t data = 0;
};

struct TChipConfig {
    uint64_t clock_hz = 40'000'000;
    uint32_t ram_size = mpc5xx_map::RAM_DEFAULT_SIZE;
    bool not_ready = false;           // the port never answers: DSDO stays high
    bool no_background_mode = false;  // the core never freezes: requests and DSCK are ignored
    bool halt_ignored = false;        // breakpoint requests are ignored
    uint64_t async_reset_frame = 0;   // the chip resets itself as this frame ends; 0: never
    std::vector<TStuckBits> ram_stuck_bits;  // offset: the byte's address
    std::vector<TGprStuckBits> gpr_stuck_bits;
};

class TMpc5xxChip : public TChipClock, private TPpcBus, private TPpcSprHandler {
public:
    explicit TMpc5xxChip(const TChipConfig& config = {});
    ~TMpc5xxChip() override;
    TMpc5xxChip(const TMpc5xxChip&) = delete;
    TMpc5xxChip& operator=(const TMpc5xxChip&) = delete;

    // Maps [base, base + size) to device (not owned: it must outlive the chip). Later mappings
    // win over earlier ones where they overlap; a device may be mapped at several ranges.
    void map_device(uint32_t base, uint32_t size, TBusDevice& device);

    // Reset lines.
    void set_hreset(bool asserted, bool dsck_high);
    void request_reset();
    uint64_t internal_reset_count() const { return internal_resets_; }
    // Development-port frames ended since power-on.
    uint64_t port_frames() const { return frames_; }

    // Development port at frame level. port_transfer is one whole frame; a bit-serial engine
    // calls port_begin_frame when the start bit arrives (the reply to shift out) and
    // port_end_frame with the frame once its last bit is in.
    bool port_ready() const;
    TPortReply port_transfer(const TPortFrame& frame);
    TPortReply port_begin_frame();
    void port_end_frame(const TPortFrame& frame);

    // Runs the core up to the present.
    void catch_up();

    uint64_t cycle() const override;
    uint64_t clock_hz() const override { return config_.clock_hz; }

    // Inspection and set-up for tests and tools, bypassing the core and the port.
    bool frozen() const { return frozen_; }
    bool in_reset() const { return in_reset_; }
    TPpcState& core_state() { return core_.state(); }
    uint32_t ecr() const { return ecr_; }
    uint32_t der() const { return der_; }
    bool peek(uint32_t address, unsigned size, uint32_t& value);
    bool poke(uint32_t address, unsigned size, uint32_t value);
    uint32_t ram_base() const { return mpc5xx_map::RAM_END - config_.ram_size; }

private:
    struct TMapping {
        uint32_t base;
        uint32_t size;
        TBusDevice* device;
    };
    enum class TDownload { IDLE, ACTIVE, CLOSING };

    // TPpcBus
    bool read(uint32_t address, unsigned size, uint32_t& value) override;
    bool write(uint32_t address, unsigned size, uint32_t value) override;
    // TPpcSprHandler
    bool read_spr(unsigned spr, uint32_t& value) override;
    bool write_spr(unsigned spr, uint32_t value) override;

    TBusDevice* device_at(uint32_t address, unsigned size);
    void publish_regions();
    void reset_chip(bool dsck_high);
    void reset_port();
    void reset_devices();

    bool running() const;
    void run_owed_cycles();
    void handle_run_exception(const TPpcException& exception);
    bool check_break_requests();
    void freeze(const TPpcException& exception, uint32_t cause);
    void freeze_at_pc(TPpcExceptionKind kind, uint32_t cause);
    void non_maskable_request();
    void leave_background_mode();
    void apply_ram_faults(uint32_t address, unsigned size);
    void apply_gpr_faults();

    TPortReply flagged(uint8_t status) const;
    void handle_frame(const TPortFrame& frame);
    void port_command(uint32_t command);
    void port_data(uint32_t value);
    void port_instruction(uint32_t instruction);
    void execute_frozen(uint32_t instruction);
    void report_frozen_exception();
    void download_store(uint32_t value);
    void sequence_error();
    void end_download(bool clean);

    TChipConfig config_;
    TPpcCore core_;
    std::vector<uint8_t> ram_;
    std::unique_ptr<TBusDevice> register_block_;
    std::vector<TMapping> mappings_;

    // Reset and run state.
    bool in_reset_ = false;
    bool frozen_ = false;
    bool debug_enabled_ = false;  // DSCK was high at the last reset release
    bool stalled_ = false;        // checkstop, or an exception whose handler raises it again
    bool maskable_request_ = false;
    uint64_t internal_resets_ = 0;
    uint64_t frames_ = 0;  // port frames since power-on

    // Time.
    uint64_t cycles_ = 0;
    uint64_t cycle_fraction_ = 0;  // cycles times 1e6 not yet owed
    int64_t cycles_owed_ = 0;      // negative when the last instructions overran
    uint64_t last_sync_us_ = 0;
    bool in_chunk_ = false;
    uint64_t chunk_start_count_ = 0;
    uint64_t chunk_stores_ = 0;

    // Debug registers.
    uint32_t ecr_ = 0;
    uint32_t der_ = DER_RESET_VALUE;
    uint32_t dpdr_ = 0;
    bool dpdr_written_ = false;
    std::array<uint32_t, 16> plain_sprs_{};  // registers that only hold a value

    // Development port.
    bool frame_open_ = false;
    TPortReply shifting_out_;  // the reply of the frame now shifting in
    uint8_t next_status_ = PORT_NULL;
    uint32_t next_data_ = 0;
    bool exception_follows_ = false;  // a sequencing error's exception is reported next
    bool awaiting_data_ = false;
    uint32_t pending_instruction_ = 0;
    TDownload download_ = TDownload::IDLE;
    bool download_flag_ = false;
};
