// The development port of the chip at frame level: replies one frame behind, instruction and
// data sequencing, commands and the fast-download procedure.
#include "sim/mpc5xx/chip.h"

namespace {

// The instructions the fast download runs for each word: mfspr r31, DPDR; stwu r31, 4(r30).
constexpr uint32_t MFSPR_R31_DPDR = 0x7FF6'9AA6;
constexpr uint32_t STWU_R31_4_R30 = 0x97FE'0004;
// What an undriven DSDO line reads: not ready, then all ones.
constexpr TPortReply UNDRIVEN_REPLY = {PORT_NULL, 0xFFFF'FFFF};

bool reads_dpdr(uint32_t instruction) {
    bool mfspr = (instruction & 0xFC00'07FE) == 0x7C00'02A6;
    unsigned spr = ((instruction >> 16) & 0x1F) | ((instruction >> 6) & 0x3E0);
    return mfspr && spr == MPC5XX_SPR_DPDR;
}

bool is_error(uint8_t status) {
    return status == PORT_SEQUENCE_ERROR || status == PORT_EXCEPTION;
}

bool is_nop(const TPortFrame& frame) {
    return frame.command && frame.control && (frame.data & 0x7F) == PORT_CMD_NOP;
}

}  // namespace

bool TMpc5xxChip::port_ready() const {
    return !in_reset_ && !config_.not_ready;
}

TPortReply TMpc5xxChip::port_transfer(const TPortFrame& frame) {
    TPortReply reply = port_begin_frame();
    port_end_frame(frame);
    return reply;
}

TPortReply TMpc5xxChip::port_begin_frame() {
    catch_up();
    frame_open_ = true;
    if (!port_ready()) {
        shifting_out_ = UNDRIVEN_REPLY;
        return shifting_out_;
    }
    if (next_status_ == PORT_VALID_DATA) {
        shifting_out_ = {PORT_VALID_DATA, next_data_};
    } else {
        shifting_out_ = flagged(next_status_);
    }
    next_status_ = exception_follows_ ? PORT_EXCEPTION : PORT_NULL;
    exception_follows_ = false;
    return shifting_out_;
}

void TMpc5xxChip::port_end_frame(const TPortFrame& frame) {
    if (!frame_open_) {
        return;
    }
    frame_open_ = false;
    catch_up();
    handle_frame(frame);
    ++frames_;
    if (frames_ == config_.async_reset_frame) {
        request_reset();
    }
}

void TMpc5xxChip::handle_frame(const TPortFrame& frame) {
    // The indication of a finished download lasts only through the no-operations that check it,
    // so a later block whose start command never took effect cannot pass on a stale flag.
    if (download_ == TDownload::IDLE && !is_nop(frame)) {
        download_flag_ = false;
    }
    // Input shifted in while an error status shifts out is ignored.
    if (!port_ready() || is_error(shifting_out_.status)) {
        return;
    }
    bool data_frame = !frame.command && frame.control;
    if (download_ == TDownload::CLOSING && !(frozen_ && data_frame)) {
        end_download(false);
    }
    if (frame.command) {
        // Without the control bit the field is trap-enable data, which this chip does not use.
        if (frame.control) {
            port_command(frame.data & 0x7F);
        }
    } else if (!frozen_) {
        return;
    } else if (frame.control) {
        port_data(frame.data);
    } else {
        port_instruction(frame.data);
    }
}

TPortReply TMpc5xxChip::flagged(uint8_t status) const {
    uint32_t flags = frozen_ ? PORT_FLAG_FREEZE : 0;
    if (download_flag_ && download_ != TDownload::CLOSING) {
        flags |= PORT_FLAG_DOWNLOAD;
    }
    return {status, flags};
}

void TMpc5xxChip::reset_port() {
    frame_open_ = false;
    next_status_ = PORT_NULL;
    next_data_ = 0;
    exception_follows_ = false;
    awaiting_data_ = false;
    download_ = TDownload::IDLE;
}

void TMpc5xxChip::port_command(uint32_t command) {
    switch (command) {
        case PORT_CMD_HARD_RESET:
        case PORT_CMD_SOFT_RESET:
            request_reset();
            break;
        case PORT_CMD_START_DOWNLOAD:
            if (frozen_ && !awaiting_data_) {
                download_ = TDownload::ACTIVE;
                download_flag_ = true;
            }
            break;
        case PORT_CMD_END_DOWNLOAD:
            if (download_ == TDownload::ACTIVE) {
                download_ = TDownload::CLOSING;
            }
            break;
        case PORT_CMD_MASKABLE_BREAK:
            if (config_.halt_ignored) {
                break;
            }
            maskable_request_ = true;
            if (running()) {
                check_break_requests();
            }
            break;
        case PORT_CMD_NON_MASKABLE_BREAK:
            if (!config_.halt_ignored) {
                non_maskable_request();
            }
            break;
        case PORT_CMD_NEGATE_BREAK:
            maskable_request_ = false;
            break;
        default:
            break;
    }
}

void TMpc5xxChip::port_data(uint32_t value) {
    switch (download_) {
        case TDownload::ACTIVE:
            download_store(value);
            return;
        case TDownload::CLOSING:
            // The closing word ends the procedure; its value is not stored.
            end_download(download_flag_);
            return;
        case TDownload::IDLE:
            break;
    }
    if (!awaiting_data_) {
        sequence_error();
        return;
    }
    awaiting_data_ = false;
    dpdr_ = value;
    execute_frozen(pending_instruction_);
}

void TMpc5xxChip::port_instruction(uint32_t instruction) {
    if (download_ == TDownload::ACTIVE || awaiting_data_) {
        // The core wanted data: the instruction is dropped and a running download ends.
        if (download_ == TDownload::ACTIVE) {
            end_download(false);
        }
        awaiting_data_ = false;
        sequence_error();
        return;
    }
    if (reads_dpdr(instruction)) {
        awaiting_data_ = true;
        pending_instruction_ = instruction;
        return;
    }
    execute_frozen(instruction);
}

void TMpc5xxChip::execute_frozen(uint32_t instruction) {
    dpdr_written_ = false;
    apply_gpr_faults();
    const TPpcExecuteResult result = core_.execute(instruction);
    apply_gpr_faults();
    switch (result) {
        case TPpcExecuteResult::EXCEPTION:
            report_frozen_exception();
            return;
        case TPpcExecuteResult::RETURNED:
            leave_background_mode();
            return;
        case TPpcExecuteResult::COMPLETED:
            break;
    }
    if (dpdr_written_) {
        next_status_ = PORT_VALID_DATA;
        next_data_ = dpdr_;
    }
}

void TMpc5xxChip::report_frozen_exception() {
    const TPpcException& exception = core_.exception();
    ecr_ |= mpc5xx_ecr_cause(exception.kind);
    if (exception.sets_dar) {
        core_.state().dar = exception.dar;
        core_.state().dsisr = exception.dsisr;
    }
    next_status_ = PORT_EXCEPTION;
}

void TMpc5xxChip::download_store(uint32_t value) {
    dpdr_ = value;
    if (core_.execute(MFSPR_R31_DPDR) != TPpcExecuteResult::COMPLETED ||
        core_.execute(STWU_R31_4_R30) != TPpcExecuteResult::COMPLETED) {
        download_flag_ = false;
        report_frozen_exception();
    }
}

void TMpc5xxChip::sequence_error() {
    next_status_ = PORT_SEQUENCE_ERROR;
    exception_follows_ = true;
}

void TMpc5xxChip::end_download(bool clean) {
    download_ = TDownload::IDLE;
    download_flag_ = clean;
}
