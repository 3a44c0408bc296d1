/*
 * Carries out thermdiag's commands through the thermlink library. Control texts live in
 * state_.texts; they are converted and checked into library arguments, and each call is logged as
 * a call line followed by its status in log_. Results reach the screen through the view. command,
 * save_log and about run their bodies under exclusive: a command that arrives while another runs
 * is dropped, and a close requested meanwhile is carried out afterwards. Editing a setting sets
 * settings_changed, and the next printer command shuts the printer down and initialises it again
 * first. Print runs loop over images and pump the view's events while they wait.
 */
#include "thermdiag/diag_controller.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/clock.h"
#include "thermdiag/about_info.h"
#include "thermdiag/image_file.h"
#include "thermlink/thermlink.h"

namespace {

using enum TControlId;

// Converts a lightness value to an arrow position by multiplying instead of dividing by
// LIGHTNESS_STEP (0.3). For example, 0.90 × 3.333 gives 2.9997.
constexpr double LIGHTNESS_TO_POSITION = 3.333;
constexpr double POSITION_ROUNDING = 0.49;
// A wait never busy-waits longer than 20 ms before it processes events again, so the window keeps
// repainting and can report a close.
constexpr uint64_t WAIT_SLICE_US = 20'000;
constexpr const char* WRITE_NVRAM_CAPTION = "Write NVRAM";

// Sets a flag for the life of the object: marks a command as running.
class TBusy {
public:
    // The destructor clears the flag again, even when the body leaves early by an exception.
    explicit TBusy(bool& flag) : flag_(flag) { flag_ = true; }
    ~TBusy() { flag_ = false; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    bool& flag_;
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // The length runs from the first to the last non-blank character inclusive. For example, "  12
    // " gives substr(2, 2), which is "12".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal number with an optional sign and fraction, and nothing else; NaN otherwise.
double parse_decimal(const std::string& text) {
    std::string number = trimmed(text);
    // std::from_chars does not accept a leading '+', so the sign is removed first. A leading '-'
    // is still accepted.
    if (!number.empty() && number.front() == '+') {
        number.erase(0, 1);
    }
    double value = 0;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
    // The whole text must be consumed. In fixed format, "1e3" stops at 'e' and so becomes NaN, as
    // does an empty or blank text.
    if (number.empty() || error != std::errc() || stop != end) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return value;
}

std::string format_lightness(int position) {
    char text[32];
    // Width 6 right-aligns the value. For example, position 3 gives "  0.90", and position -10
    // gives " -3.00".
    std::snprintf(text, sizeof text, "%6.2f", position * LIGHTNESS_STEP);
    return text;
}

// The printer's NVRAM as ReadNVRAM delivers it.
struct TNvramValues {
    // The fields follow ReadNVRAM's argument order, which read_nvram_values depends on.
    uint32_t cycles = 0;
    uint8_t serial[10] = {};
    uint16_t version = 0;
    uint16_t resistance = 0;
    uint16_t duty = 0;
    uint16_t strobe = 0;
    uint8_t step = 0;
    uint8_t grey = 0;
};

uint16_t read_nvram_values(TNvramValues& v) {
    return ReadNVRAM(&v.cycles, v.serial, &v.version, &v.resistance, &v.duty, &v.strobe, &v.step,
                     &v.grey);
}

// The serial number and firmware version; `gap` is what stands between "ROM" and "Ver.".
std::string serial_text(const TNvramValues& nvram, const char* gap) {
    std::string text = "Serial number: ";
    for (const uint8_t digit : nvram.serial) {
        // Each serial byte is written as a decimal number with no separator, so a byte of 12 adds
        // "12".
        text += std::to_string(digit);
    }
    char rest[48];
    // The version is hundredths: 130 gives "Ver. 1.30", and 105 gives "1.05" because the minor
    // part is padded to two digits.
    std::snprintf(rest, sizeof rest, " ROM%sVer. %d.%2.2d", gap, nvram.version / 100,
                  nvram.version % 100);
    return text + rest;
}

// A WRITE NVRAM field with the largest value its argument holds.
struct TNvramField {
    TControlId id;
    const char* label;
    uint32_t max;
};
// Each `max` is the largest value of the type WriteNVRAM takes for that argument. write_nvram
// checks against it before it narrows the value.
constexpr std::array<TNvramField, 5> NVRAM_FIELDS{
    TNvramField{SET_HEAD_RESISTANCE, "Set Head Resist.", UINT16_MAX},
    TNvramField{SET_DUTY_CYCLE, "Set Duty Cycle", UINT16_MAX},
    TNvramField{SET_STROBE_TIME_ON, "Set Strobe Time On", UINT16_MAX},
    TNvramField{SET_STEP_OFFSET, "Set Step Offset Value", UINT8_MAX},
    TNvramField{SET_GREY_LEVEL, "Set Grey Level", UINT8_MAX},
};

}  // namespace

TDiagController::TDiagController(TDiagView& view, const std::string& image_path) : view_(view) {
    for (const TFieldSpec& field : field_specs()) {
        // Every field starts at its table text, and then the image path is replaced with the path
        // passed in.
        state_.texts[field.id] = field.initial;
    }
    state_.texts[IMAGE_PATH] = image_path;
    // The log is shown again each time it calls its listener, so no command has to refresh the log
    // view itself.
    log_.set_listener([this](const TDiagLog& log) { view_.show_log(log); });
}

void TDiagController::show_all() {
    for (const auto& [id, text] : state_.texts) {
        view_.show_text(id, text);
    }
    // The two delay-mode checks are always set opposite to each other.
    view_.show_check(THC, state_.thc_checked);
    view_.show_check(TIME_MODE, state_.delay_mode_time);
    view_.show_check(TEMPERATURE_MODE, !state_.delay_mode_time);
}

const std::string& TDiagController::text(TControlId id) const {
    // An id with no text gets a static empty string, so the returned reference stays valid after
    // the call.
    static const std::string none;
    const auto found = state_.texts.find(id);
    return found == state_.texts.end() ? none : found->second;
}

void TDiagController::set_text(TControlId id, const std::string& text) {
    state_.texts[id] = text;
    view_.show_text(id, text);
}

// Runs one command at a time: one that arrives while another runs (from the events a print run
// lets through) is ignored, and a close requested meanwhile is carried out at the end.
template <typename F>
void TDiagController::exclusive(F&& body) {
    if (state_.busy) {
        return;
    }
    {
        // The inner scope ends before the close check, so busy is false again when exit runs.
        // Otherwise exit would only set close_requested again and never close.
        TBusy busy(state_.busy);
        body();
    }
    if (state_.close_requested) {
        exit();
    }
}

void TDiagController::command(TControlId id) {
    exclusive([&] { run_command(id); });
}

void TDiagController::run_command(TControlId id) {
    // Ids that have no command here fall to default and do nothing.
    switch (id) {
        case INITIALIZE:
            return initialize();
        case SHUTDOWN:
            return shutdown();
        case STATUS:
            return printer_status();
        case RESET:
            return reset();
        case PRINT_TEST:
            return print_test();
        case READ_TEMP:
            return read_temp();
        case READ_NVRAM:
            return read_nvram();
        case WRITE_NVRAM:
            return write_nvram();
        case PRINT:
            return print(true);
        case PRINT_STRIP:
            return print(false);
        case BROWSE:
            return choose_image();
        case CLEAR_LOG:
            return log_.clear();
        case TIME_MODE:
            return set_delay_mode(true);
        case TEMPERATURE_MODE:
            return set_delay_mode(false);
        case THC:
            state_.thc_checked = !state_.thc_checked;
            view_.show_check(THC, state_.thc_checked);
            // THC is sent by THCOnOff only when the printer is initialised, so changing it
            // requires a new initialisation.
            state_.settings_changed = true;
            return;
        default:
            return;
    }
}

std::string TDiagController::edit(TControlId id, const std::string& text) {
    const TFieldSpec* field = find_field(id);
    // DISPLAY and LABEL fields, and ids not in the table, refuse edits. The stored text is
    // returned so the caller can put it back.
    if (field == nullptr || field->kind == TFieldKind::DISPLAY ||
        field->kind == TFieldKind::LABEL) {
        return this->text(id);
    }
    std::string kept = text;
    if (field->kind == TFieldKind::NUMERIC) {
        // NUMERIC fields keep only digits, so "12a3" becomes "123". The filtered text is returned
        // for the caller to show.
        std::erase_if(kept, [](char c) { return c < '0' || c > '9'; });
    }
    // The comparison runs before the store, so only a real change marks the printer for
    // initialisation.
    if (field->initialisation_setting && kept != state_.texts[id]) {
        state_.settings_changed = true;
    }
    state_.texts[id] = kept;
    return kept;
}

void TDiagController::arrow(TControlId arrows, int direction) {
    const TFieldSpec* field = find_arrow_field(arrows);
    // Only single steps up or down are accepted.
    if (field == nullptr || (direction != 1 && direction != -1)) {
        return;
    }
    if (field->id == LIGHTNESS) {
        lightness_arrow(direction);
    } else {
        // 64-bit arithmetic keeps UINT32_MAX + 1 from wrapping. An empty field counts as 0. For
        // example, "1792" + 1 on STRIP_HEIGHT clamps back to 1792, and an empty DELAY with -1
        // clamps to 0.
        const int64_t position = static_cast<int64_t>(number(field->id).value_or(0)) + direction;
        set_text(field->id,
                 std::to_string(std::clamp<int64_t>(position, field->arrow_min, field->arrow_max)));
    }
    if (field->initialisation_setting) {
        state_.settings_changed = true;
    }
}

void TDiagController::lightness_arrow(int direction) {
    double value = lightness();
    // A lightness text that does not parse counts as 0.
    if (std::isnan(value)) {
        value = 0;
    }
    // The value is clamped before the cast to int, so huge typed values cannot overflow the
    // conversion.
    const double scaled = std::clamp(value * LIGHTNESS_TO_POSITION, -1000.0, 1000.0);
    const int position =
        static_cast<int>(scaled >= 0 ? scaled + POSITION_ROUNDING : scaled - POSITION_ROUNDING);
    // For example, " 0.90" is at position 3; one step up gives 4, which is "  1.20". Positions
    // stay within -10 to 10, which is -3.00 to 3.00.
    set_text(LIGHTNESS, format_lightness(std::clamp(position + direction, LIGHTNESS_POSITION_MIN,
                                                    LIGHTNESS_POSITION_MAX)));
}

void TDiagController::set_delay_mode(bool time_mode) {
    state_.delay_mode_time = time_mode;
    view_.show_check(TIME_MODE, time_mode);
    view_.show_check(TEMPERATURE_MODE, !time_mode);
    // Switching mode reloads the delay and its label, and resets both image counters.
    set_text(DELAY, std::to_string(time_mode ? TIME_MODE_DELAY : TEMPERATURE_MODE_DELAY));
    set_text(DELAY_LABEL, time_mode ? "Delay x0.5 sec" : "Print Temp.");
    set_text(IMAGES_TO_PRINT, "1");
    set_text(IMAGES_PRINTED, "0");
    if (!time_mode) {
        view_.message_box(
            "Make sure that controlled temperature is higher than ambient temperature!",
            "Set Temperature Controlled Delay");
    }
}

// A numeric field's value; none when it is empty or too large for 32 bits.
std::optional<uint32_t> TDiagController::number(TControlId id) const {
    const std::string& digits = text(id);
    uint32_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // std::from_chars fails on values above 32 bits. Any leftover character also rejects the text.
    if (digits.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The port as the library takes it; a value beyond a signed byte becomes 0, which the library
// refuses, rather than wrapping round to another port.
int8_t TDiagController::port() const {
    const uint32_t value = number(PORT).value_or(0);
    // For example, "200" becomes 0.
    return value <= INT8_MAX ? static_cast<int8_t>(value) : 0;
}

double TDiagController::lightness() const {
    return parse_decimal(text(LIGHTNESS));
}

// An empty field counts as 0; a value beyond 32-bit signed becomes -1, which the library refuses.
int32_t TDiagController::strip_height() const {
    const uint32_t value = number(STRIP_HEIGHT).value_or(0);
    // For example, "3000000000" becomes -1.
    return value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
}

uint16_t TDiagController::call_initialize() {
    // The height given to the printer is remembered, because PRINT_STRIP reads its image with this
    // height and not with the field's current value.
    state_.current_height = strip_height();
    // THC is set before InitializePrinter so that the initialisation uses it.
    THCOnOff(state_.thc_checked ? 1 : 0);
    return InitializePrinter(port(), lightness(), state_.current_height);
}

void TDiagController::reinitialize() {
    // This runs only after a setting changed. It closes the printer, opens it with the current
    // texts, logs the status, and clears the flag.
    if (!state_.settings_changed) {
        return;
    }
    ShutdownPrinter();
    log_.add_log_line("Calling Initialize Printer");
    log_.log_status(call_initialize());
    state_.settings_changed = false;
}

void TDiagController::initialize() {
    // Initialize always calls InitializePrinter, but shuts the printer down first only when
    // settings changed since the last initialisation.
    if (state_.settings_changed) {
        ShutdownPrinter();
        state_.settings_changed = false;
    }
    log_.add_log_line("Calling Initialize Printer");
    log_.log_status(call_initialize());
}

void TDiagController::shutdown() {
    log_.add_log_line("Calling Shutdown Printer");
    log_.log_status(ShutdownPrinter());
    // After a shutdown, the next initialisation uses the current texts anyway, so pending changes
    // no longer need a reset.
    state_.settings_changed = false;
}

void TDiagController::printer_status() {
    reinitialize();
    log_.add_log_line("Calling Printer Status");
    log_.log_status(PrinterStatus());
}

void TDiagController::reset() {
    log_.add_log_line("Calling Reset Printer");
    log_.log_status(Reset());
    reinitialize();
}

void TDiagController::print_test() {
    reinitialize();
    log_.add_log_line("Calling Print Test Image");
    log_.log_status(PrintTestImage());
}

void TDiagController::show_temperature(bool known, uint8_t temperature) {
    set_text(HEAD_TEMPERATURE, known ? std::to_string(temperature) : std::string());
}

void TDiagController::read_temp() {
    reinitialize();
    log_.add_log_line("Calling Read Temperature");
    uint8_t temperature = 0;
    const uint16_t status = ReadTemp(&temperature);
    // A failed read clears the temperature field instead of showing a stale or zero value.
    show_temperature(status == STATUS_SUCCESS, temperature);
    log_.log_status(status);
}

void TDiagController::read_nvram() {
    reinitialize();
    log_.add_log_line("Calling Read NVRAM");
    TNvramValues nvram;
    const uint16_t status = read_nvram_values(nvram);
    // The fields are filled only on success, while the status is logged either way.
    if (status == STATUS_SUCCESS) {
        set_text(HEAD_RESISTANCE, std::to_string(nvram.resistance));
        set_text(NVRAM_DUTY_CYCLE, std::to_string(nvram.duty));
        set_text(STROBE_TIME_ON, std::to_string(nvram.strobe));
        set_text(STEP_OFFSET, std::to_string(nvram.step));
        set_text(GREY_LEVEL, std::to_string(nvram.grey));
        set_text(TOTAL_MEDIA_CYCLE, std::to_string(nvram.cycles));
        view_.info_box(serial_text(nvram, "  "), "Read NVRAM");
    }
    log_.log_status(status);
}

// The values are checked before anything is sent: a value that does not fit its argument would
// otherwise reach the printer's NVRAM cut to its low bits.
void TDiagController::write_nvram() {
    std::array<uint32_t, NVRAM_FIELDS.size()> values{};
    // All five values are checked before the printer is reinitialised or called. The first bad one
    // shows its message and nothing is sent. For example, Set Step Offset "300" is above 255.
    for (size_t i = 0; i < NVRAM_FIELDS.size(); ++i) {
        const std::optional<uint32_t> value = number(NVRAM_FIELDS[i].id);
        if (!value || *value > NVRAM_FIELDS[i].max) {
            view_.message_box(std::string(NVRAM_FIELDS[i].label) + " must be a number from 0 to " +
                                  std::to_string(NVRAM_FIELDS[i].max) + ".",
                              WRITE_NVRAM_CAPTION);
            return;
        }
        values[i] = *value;
    }
    reinitialize();
    log_.add_log_line("Calling Write NVRAM");
    // The busy indicator surrounds only the WriteNVRAM call itself.
    view_.show_busy(true);
    const uint16_t status =
        WriteNVRAM(static_cast<uint16_t>(values[0]), static_cast<uint16_t>(values[1]),
                   static_cast<uint16_t>(values[2]), static_cast<uint8_t>(values[3]),
                   static_cast<uint8_t>(values[4]));
    view_.show_busy(false);
    log_.log_status(status);
}

void TDiagController::choose_image() {
    const std::string path = view_.choose_image_file(text(IMAGE_PATH));
    // An empty path means the dialog was cancelled, so the old path stays.
    if (!path.empty()) {
        set_text(IMAGE_PATH, path);
    }
}

void TDiagController::save_log() {
    exclusive([this] { save_log_file(); });
}

void TDiagController::save_log_file() {
    constexpr const char* CAPTION = "Save Log File";
    // An empty log shows a message and opens no file dialog.
    if (log_.empty()) {
        view_.message_box("Log is Empty", CAPTION);
        return;
    }
    const std::string path = view_.choose_log_file();
    if (path.empty()) {
        return;
    }
    switch (log_.save(path)) {
        case TSaveLogResult::SAVED:
            return;
        case TSaveLogResult::CANNOT_OPEN:
            return view_.message_box("Cannot open Log File", CAPTION);
        case TSaveLogResult::WRITE_ERROR:
            return view_.message_box("Error writing Log File", CAPTION);
    }
}

void TDiagController::about() {
    exclusive([this] { show_about_box(); });
}

void TDiagController::show_about_box() {
    // About always initialises the printer with the current texts, whatever settings_changed says,
    // and shuts it down again at the end. It does not clear settings_changed. The printer line
    // becomes the serial text, with a one-space gap, only when NVRAM was read.
    log_.add_log_line("Calling Initialize Printer");
    log_.log_status(InitializePrinter(port(), lightness(), strip_height()));
    log_.add_log_line("Calling Read NVRAM");
    TNvramValues nvram;
    const uint16_t status = read_nvram_values(nvram);
    const std::string printer =
        status == STATUS_SUCCESS ? serial_text(nvram, " ") : PRINTER_NOT_AVAILABLE_TEXT;
    log_.log_status(status);
    log_.add_log_line("Calling Shutdown Printer");
    log_.log_status(ShutdownPrinter());
    view_.show_about(about_texts(printer));
}

void TDiagController::exit() {
    // While a command runs, a close is only recorded. exclusive and the wait loops act on it once
    // the command ends.
    if (state_.busy) {
        state_.close_requested = true;
        return;
    }
    log_.add_log_line("Calling Shutdown Printer");
    log_.log_status(ShutdownPrinter());
    view_.close_window();
}

void TDiagController::display_changed(int depth) {
    // A depth of 0 only beeps; any other depth shows a box.
    if (depth == 0) {
        view_.beep();
    } else {
        view_.info_box("Display Changed", "Halvern MX-7310");
    }
}

void TDiagController::print(bool full) {
    // A full print shuts the printer down when settings changed, because start_print_run
    // initialises it again. A strip print uses reinitialize and then current_height.
    if (full && state_.settings_changed) {
        ShutdownPrinter();
        state_.settings_changed = false;
    } else if (!full) {
        reinitialize();
    }
    TPrintRun run;
    run.full = full;
    if (!start_print_run(run, full ? strip_height() : state_.current_height)) {
        return;
    }
    print_loop(run);
    // A full print closes the printer afterwards; a strip print leaves it open.
    if (full) {
        log_.add_log_line("Calling Shutdown Printer");
        log_.log_status(ShutdownPrinter());
    }
}

// Reads the image and, for PRINT, initialises the printer; false when the run ends here.
bool TDiagController::start_print_run(TPrintRun& run, int32_t height) {
    TImageRead image = read_image_file(text(IMAGE_PATH), height);
    // An image that cannot be read ends the run with the reader's own message and caption.
    if (!image.ok) {
        view_.message_box(image.message, image.caption);
        return false;
    }
    run.image = std::move(image.bytes);
    if (run.full) {
        log_.add_log_line("============================");
        log_.add_log_line("  Calling Print Image  ");
        log_.add_log_line("Calling Initialize Printer");
    }
    THCOnOff(state_.thc_checked ? 1 : 0);
    // An empty count gives 0 images, so print_loop does nothing.
    run.count = number(IMAGES_TO_PRINT).value_or(0);
    // The delay is widened to 64 bits before it is multiplied, so a large field cannot overflow.
    run.delay_ms = uint64_t{number(DELAY).value_or(0)} * DELAY_UNIT_MS;
    set_text(IMAGES_PRINTED, "0");
    // A strip run prints on the printer as it is, without initialising it.
    if (!run.full) {
        return true;
    }
    state_.current_height = height;
    const uint16_t status = InitializePrinter(port(), lightness(), height);
    log_.log_status(status);
    // A printer that is already open still counts as ready.
    return status == STATUS_SUCCESS || status == STATUS_DEVICE_ALREADY_OPEN;
}

void TDiagController::print_loop(const TPrintRun& run) {
    // A close requested during the run stops it before the next image.
    for (uint32_t i = 0; i < run.count && !state_.close_requested; ++i) {
        if (!print_one(run, i)) {
            return;
        }
        const bool more = i + 1 < run.count;
        // In time mode there is no delay after the last image. In temperature mode the wait
        // happens in print_one before each image.
        if (state_.delay_mode_time && more && !wait_ms(run.delay_ms)) {
            return;
        }
    }
}

// One image of a run: the wait for a cool head, the printer's status, the strip. False when the
// run ends. A status that ends the run is logged after its call line, so the log keeps its pairs.
bool TDiagController::print_one(const TPrintRun& run, uint32_t index) {
    if (!state_.delay_mode_time && !wait_for_cool_head()) {
        return false;
    }
    const uint16_t status = PrinterStatus();
    // A last-strip warning gets its own call line and status, and it ends the run before any strip
    // is printed.
    if (status == STATUS_LAST_STRIP_WARNING) {
        log_.add_log_line("Calling Printer Status");
        log_.log_status(status);
        return false;
    }
    // The call line is written before the status check, so a failing status still follows a call
    // line in the log.
    log_.add_log_line(run.full ? "Calling Print Strip Image" : "Calling Print Strip");
    if (status != STATUS_SUCCESS) {
        log_.log_status(status);
        return false;
    }
    static const uint8_t NO_IMAGE = 0;
    // An empty image passes the address of a zero byte, so PrintStrip always receives a non-null
    // pointer.
    const uint16_t result = PrintStrip(run.image.empty() ? &NO_IMAGE : run.image.data());
    // The result holds the head temperature in its high byte and the status in its low byte. For
    // example, 0x2A00 is 42 degrees and status 0.
    set_text(HEAD_TEMPERATURE, std::to_string(result >> 8));
    log_.log_status(result & 0xFF);
    set_text(IMAGES_PRINTED, std::to_string(index + 1));
    // Events are processed after each strip so the counters repaint and a close request can be
    // seen.
    view_.process_events();
    return true;
}

// Temperature mode: waits in steps while the head is hotter than the Delay field. A failed
// temperature read ends the wait (the printer's status then tells what is wrong), so a printer
// that stops answering cannot keep the run waiting for ever. False when the user closed the window.
bool TDiagController::wait_for_cool_head() {
    uint8_t temperature = 0;
    bool known = ReadTemp(&temperature) == STATUS_SUCCESS;
    show_temperature(known, temperature);
    // In temperature mode the Delay field holds the print temperature. An empty field means 0. A
    // failed read leaves the loop at once.
    while (known && temperature > number(DELAY).value_or(0)) {
        known = ReadTemp(&temperature) == STATUS_SUCCESS;
        show_temperature(known, temperature);
        view_.process_events();
        if (!wait_ms(TEMPERATURE_CHECK_MS)) {
            return false;
        }
    }
    // The wait can also end early when a close request arrives through the last events processed.
    return !state_.close_requested;
}

// Waits on platform/clock, letting the window repaint; false when the user closed the window.
bool TDiagController::wait_ms(uint64_t ms) {
    // The end time is in microseconds, the unit of platform/clock.
    const uint64_t end = clock_now_us() + ms * 1000;
    for (;;) {
        // Events are processed before the time check, so even a zero wait handles pending events
        // once and notices a close.
        view_.process_events();
        if (state_.close_requested) {
            return false;
        }
        const uint64_t now = clock_now_us();
        if (now >= end) {
            return true;
        }
        // The loop sleeps for the rest of the wait, but never more than one slice.
        clock_busy_wait_us(std::min(end - now, WAIT_SLICE_US));
    }
}
