// thermdiag's controller against the simulated printer, in process and without a display: each
// command's library call and log lines, print runs paced on a virtual clock, NVRAM, a printer
// that vanishes mid-run, the fields and their arrows, and the menu actions.
#include "thermdiag/diag_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/clock.h"
#include "platform/port_io.h"
#include "sim/printer/printer_sim.h"
#include "thermlink/thermlink.h"

namespace {

namespace fs = std::filesystem;
using enum TControlId;

// Sixteen rows make STRIP_BYTES one strip of this height; size_t{HEIGHT} makes the product a
// size_t.
constexpr int HEIGHT = 16;
constexpr size_t STRIP_BYTES = size_t{HEIGHT} * THERMLINK_STRIP_WIDTH;
// log_lines() drops this many leading characters from each line, the time stamp and its two
// spaces.
constexpr size_t STAMP = 10;  // "hh:mm:ss  "

// A status line reports the result of the call line logged with it, indented five spaces.
const std::string SUCCESS = "     Function status SUCCESS";
const std::string COMMUNICATION_ERROR = "     Function status COMMUNICATION ERROR";

// Records what the controller shows; answers dialogs from queues; runs a hook on every
// process_events() so a test can act in the middle of a print run.
class TRecordingView : public TDiagView {
public:
    // Keeps only the latest text and check state for each control, which is what the tests
    // compare.
    void show_text(TControlId id, const std::string& text) override { texts[id] = text; }
    void show_check(TControlId id, bool checked) override { checks[id] = checked; }
    // Counts repaints and hands the log to on_log, which tests use to time the moment each line
    // appears.
    void show_log(const TDiagLog& log) override {
        ++log_repaints;
        if (on_log) {
            on_log(log);
        }
    }
    // Both kinds of box land in one list as "caption: text", so a test matches caption and text
    // together.
    void message_box(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
    void info_box(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
    void show_busy(bool busy) override { busy_log.push_back(busy); }
    void beep() override { ++beeps; }
    // Each file dialog counts in dialogs and answers with the next queued path; an empty queue
    // answers an empty string, which the SaveLog and image dialog tests use as a cancelled dialog.
    std::string choose_log_file() override {
        ++dialogs;
        return next(log_files);
    }
    std::string choose_image_file(const std::string&) override {
        ++dialogs;
        return next(image_files);
    }
    void show_about(const TAboutInfo& info) override { about = info; }
    // The controller calls this while it waits during print runs; on_events lets a test change the
    // printer or the window in the middle of one.
    void process_events() override {
        ++events;
        if (on_events) {
            on_events();
        }
    }
    void close_window() override { closed = true; }

    std::map<TControlId, std::string> texts;
    std::map<TControlId, bool> checks;
    std::vector<std::string> messages;
    std::vector<bool> busy_log;  // show_busy() calls, in order
    std::deque<std::string> log_files;
    std::deque<std::string> image_files;
    TAboutInfo about;
    std::function<void()> on_events;
    std::function<void(const TDiagLog&)> on_log;
    int log_repaints = 0;
    int beeps = 0;
    int dialogs = 0;
    int events = 0;
    bool closed = false;

private:
    // Pops the front answer; an empty queue gives an empty string and is left as it is.
    static std::string next(std::deque<std::string>& queue) {
        if (queue.empty()) {
            return {};
        }
        std::string value = queue.front();
        queue.pop_front();
        return value;
    }
};

// The reset write reaches the simulated printer as its reset pulse.
class TResetHook : public TPortIoHook {
public:
    explicit TResetHook(TPrinterSim& sim) : sim_(sim) {}
    bool read_byte(uint16_t, uint8_t&) override { return false; }
    bool write_byte(uint16_t, uint8_t) override { return true; }
    // Only a word write of 0x000D reaches the model, as a hardware reset;
    // EachCommandLogsItsCallAndStatus expects exactly one after the RESET command.
    bool write_word(uint16_t, uint16_t value) override {
        if (value == 0x000D) {
            sim_.with_model([](TPrinterModel& model) { model.hardware_reset(); });
        }
        return true;
    }

private:
    TPrinterSim& sim_;
};

class DiagControllerTest : public ::testing::Test {
protected:
    // The simulator is started before LPT1 is pointed at its device, port 2 is pointed at a path
    // that does not exist so opening it fails, and the temporary folder becomes the current
    // folder. controller_ was built before this body, while folder_ was still empty, so its image
    // path is the relative "test.raw"; write_image's file is found there only because of the
    // current_path change below.
    DiagControllerTest() : previous_folder_(fs::current_path()) {
        std::string error;
        if (!sim_.start(error)) {
            ADD_FAILURE() << error;
        }
        setenv("THERMLINK_LPT1", sim_.device_path().c_str(), 1);
        setenv("THERMLINK_LPT2", "/nonexistent/thermdiag-port-2", 1);
        char pattern[] = "/tmp/thermdiag-controller-XXXXXX";
        folder_ = mkdtemp(pattern);
        fs::current_path(folder_);  // the library keeps a copy of each strip here
        port_io_install_hook(&reset_hook_);
        // A zeroed std::tm gives every line the same stamp, so whole lines stay comparable.
        controller_.log().set_time_source([] { return std::tm{}; });
        // With this height a file of STRIP_BYTES is exactly one strip.
        controller_.edit(STRIP_HEIGHT, std::to_string(HEIGHT));
    }
    // Closes the library's port, removes the reset hook, and leaves the temporary folder before
    // deleting it.
    ~DiagControllerTest() override {
        ShutdownPrinter();
        port_io_reset();
        fs::current_path(previous_folder_);
        fs::remove_all(folder_);
    }

    // The log from the top, without time stamps.
    std::vector<std::string> log_lines() {
        // The log keeps its newest line first, each call line above its status line; this strips
        // the stamps and keeps that order.
        std::vector<std::string> lines;
        for (const std::string& line : controller_.log().lines()) {
            lines.push_back(line.substr(STAMP));
        }
        return lines;
    }
    // The newest pair of lines (call, status).
    std::vector<std::string> newest_pair() {
        const std::vector<std::string> lines = log_lines();
        // At most two lines, so an empty or one-line log yields what there is.
        return {lines.begin(), lines.begin() + std::min<size_t>(2, lines.size())};
    }
    void write_image(size_t size) {
        // Writes size bytes of 0x80 at the image path controller_ was given.
        std::ofstream(folder_ / "test.raw", std::ios::binary) << std::string(size, '\x80');
    }
    size_t strips_printed() {
        return sim_.with_model([](TPrinterModel& model) { return model.printed().size(); });
    }
    void set_ambient(double celsius) {
        sim_.with_model(
            [&](TPrinterModel& m) { m.set_ambient(celsius, TPrinterSim::now_seconds()); });
    }
    void inject(uint16_t bits) {
        // Replaces all error bits at once, so inject(0) would clear every fault.
        sim_.with_model([&](TPrinterModel& model) { model.faults().error_bits = bits; });
    }

    // Declared first so the virtual clock is installed before sim_ and controller_ exist and
    // outlives both, members being destroyed in reverse order.
    TVirtualClock clock_;
    TScopedClock scoped_clock_{clock_};
    TPrinterSim sim_;
    // Comes after sim_, which it refers to.
    TResetHook reset_hook_{sim_};
    fs::path previous_folder_;
    fs::path folder_;
    TRecordingView view_;
    // Built last from view_ and folder_, and destroyed first.
    TDiagController controller_{view_, (fs::path(folder_) / "test.raw").string()};
};

// Only show_all() runs: the defaults reach the fields and no frame reaches the simulated printer.
TEST_F(DiagControllerTest, StartShowsTheInitialFieldsAndCallsNothing) {
    controller_.show_all();
    EXPECT_EQ(view_.texts[PORT], "1");
    EXPECT_EQ(view_.texts[LIGHTNESS], " 0.00");
    EXPECT_EQ(view_.texts[DELAY], "240");
    EXPECT_EQ(view_.texts[DELAY_LABEL], "Delay x0.5 sec");
    EXPECT_EQ(view_.texts[SET_STROBE_TIME_ON], "952");
    EXPECT_TRUE(view_.checks[THC]);
    EXPECT_TRUE(view_.checks[TIME_MODE]);
    EXPECT_FALSE(view_.checks[TEMPERATURE_MODE]);
    EXPECT_TRUE(controller_.log().empty());
    EXPECT_EQ(sim_.with_model([](TPrinterModel& m) { return m.frames_received(); }), 0u);
}

TEST_F(DiagControllerTest, EachCommandLogsItsCallAndStatus) {
    // READ_TEMP must then show this ambient as the head temperature, "31".
    set_ambient(31);
    controller_.command(INITIALIZE);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"Calling Initialize Printer", SUCCESS}));
    EXPECT_EQ(controller_.state().current_height, HEIGHT);
    struct TCase {
        TControlId command;
        const char* call;
    };
    // SHUTDOWN runs last, so the STATUS after the loop finds the port closed.
    for (const TCase c :
         {TCase{STATUS, "Calling Printer Status"}, TCase{READ_TEMP, "Calling Read Temperature"},
          TCase{PRINT_TEST, "Calling Print Test Image"}, TCase{RESET, "Calling Reset Printer"},
          TCase{WRITE_NVRAM, "Calling Write NVRAM"}, TCase{SHUTDOWN, "Calling Shutdown Printer"}}) {
        controller_.command(c.command);
        EXPECT_EQ(newest_pair(), (std::vector<std::string>{c.call, SUCCESS}));
    }
    // Only the NVRAM write, seconds long, shows the window busy, and ends it again.
    EXPECT_EQ(view_.busy_log, (std::vector<bool>{true, false}));
    EXPECT_EQ(view_.texts[HEAD_TEMPERATURE], "31");
    EXPECT_EQ(sim_.with_model([](TPrinterModel& m) { return m.resets(); }), 1u);
    EXPECT_TRUE(sim_.with_model([](TPrinterModel& m) { return m.printed().at(0).test_image; }));
    controller_.command(STATUS);
    EXPECT_EQ(newest_pair(), (std::vector<std::string>{"Calling Printer Status",
                                                       "     Function status PORT NOT OPEN"}));
}

TEST_F(DiagControllerTest, ChangedSettingsReinitialiseBeforeTheNextCommand) {
    controller_.command(INITIALIZE);
    controller_.edit(PORT, "2");
    EXPECT_TRUE(controller_.state().settings_changed);
    // Read bottom up: the first INITIALIZE succeeded; STATUS then reinitialised first, failed to
    // open port 2, and still ran, reporting PORT NOT OPEN.
    controller_.command(STATUS);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "Calling Printer Status", "     Function status PORT NOT OPEN",
                  "Calling Initialize Printer", "     Function status CANNOT OPEN PORT",
                  "Calling Initialize Printer", SUCCESS}));
    EXPECT_FALSE(controller_.state().settings_changed);
    controller_.arrow(PORT_ARROWS, -1);  // back to port 1
    controller_.command(THC);            // and THC off
    EXPECT_FALSE(view_.checks[THC]);
    controller_.command(READ_TEMP);
    EXPECT_EQ(log_lines()[2], "Calling Initialize Printer");
    EXPECT_EQ(log_lines()[3], SUCCESS);
    EXPECT_EQ(log_lines()[0], "Calling Read Temperature");
}

TEST_F(DiagControllerTest, FieldsThatDoNotFitTheirArgumentAreRefused) {
    // 257 would land on port 1 if cut to a byte; it must be refused instead.
    controller_.edit(PORT, "257");  // not port 1 by wrapping round
    controller_.command(INITIALIZE);
    EXPECT_EQ(newest_pair()[1], "     Function status INCORRECT PARAMETER");
    controller_.edit(PORT, "1");
    // A comma is not taken as the decimal point, while spaces round "-1.5" are accepted.
    controller_.edit(LIGHTNESS, "1,5");
    controller_.command(INITIALIZE);
    EXPECT_EQ(newest_pair()[1], "     Function status INCORRECT PARAMETER");
    controller_.edit(LIGHTNESS, " -1.5 ");
    controller_.command(INITIALIZE);
    EXPECT_EQ(newest_pair()[1], SUCCESS);

    // A field out of range stops WRITE_NVRAM with a box naming the range and makes no library
    // call, so the line count stays fixed; each field goes back to 10 so the next case has only
    // one bad field.
    const size_t lines = log_lines().size();
    for (const auto& [field, value, label] :
         {std::tuple{SET_STEP_OFFSET, "256",
                     "Set Step Offset Value must be a number from 0 to 255."},
          std::tuple{SET_HEAD_RESISTANCE, "65536",
                     "Set Head Resist. must be a number from 0 to 65535."},
          std::tuple{SET_GREY_LEVEL, "", "Set Grey Level must be a number from 0 to 255."}}) {
        controller_.edit(field, value);
        controller_.command(WRITE_NVRAM);
        EXPECT_EQ(view_.messages.back(), std::string("Write NVRAM: ") + label);
        controller_.edit(field, "10");
    }
    EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(DiagControllerTest, NvramRoundTrip) {
    controller_.command(INITIALIZE);
    for (const auto& [field, value] : {std::pair{SET_HEAD_RESISTANCE, "1234"},
                                       {SET_DUTY_CYCLE, "5"},
                                       {SET_STROBE_TIME_ON, "1000"},
                                       {SET_STEP_OFFSET, "61"},
                                       {SET_GREY_LEVEL, "33"}}) {
        controller_.edit(field, value);
    }
    controller_.command(WRITE_NVRAM);
    EXPECT_EQ(newest_pair()[1], SUCCESS);
    controller_.command(READ_NVRAM);
    EXPECT_EQ(newest_pair(), (std::vector<std::string>{"Calling Read NVRAM", SUCCESS}));
    EXPECT_EQ(view_.texts[HEAD_RESISTANCE], "1234");
    EXPECT_EQ(view_.texts[NVRAM_DUTY_CYCLE], "5");
    EXPECT_EQ(view_.texts[STROBE_TIME_ON], "1000");
    EXPECT_EQ(view_.texts[STEP_OFFSET], "61");
    EXPECT_EQ(view_.texts[GREY_LEVEL], "33");
    EXPECT_FALSE(view_.texts[TOTAL_MEDIA_CYCLE].empty());
    // The read shows a single box, holding the serial number and the ROM version.
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_TRUE(view_.messages[0].starts_with("Read NVRAM: Serial number: "));
    EXPECT_TRUE(view_.messages[0].ends_with(" ROM  Ver. 2.34")) << view_.messages[0];
}

// Time mode, 3 images, Delay 240: a pause of 120 s after the first and the second image only.
TEST_F(DiagControllerTest, TimeModePausesBetweenImages) {
    write_image(STRIP_BYTES);
    controller_.edit(IMAGES_TO_PRINT, "3");
    std::vector<uint64_t> strip_times;
    // An odd line count with the call on top means the call line has just been added and its
    // status not yet: that is when the strip starts. Two header lines and the initialisation pair
    // come before the first.
    view_.on_log = [&](const TDiagLog& log) {
        if (log.lines().size() % 2 == 1 &&
            log.lines().front().ends_with("Calling Print Strip Image")) {
            strip_times.push_back(clock_now_us());
        }
    };
    controller_.command(PRINT);
    const uint64_t end = clock_now_us();
    // Bottom up: the two header lines, Initialize, three strips, and Shutdown at the end of the
    // run.
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "Calling Shutdown Printer", SUCCESS, "Calling Print Strip Image", SUCCESS,
                  "Calling Print Strip Image", SUCCESS, "Calling Print Strip Image", SUCCESS,
                  "Calling Initialize Printer", SUCCESS,
                  "============================", "  Calling Print Image  "}));
    ASSERT_EQ(strip_times.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        // Delay 240 in steps of 0.5 s is 120 s; the bound allows 5 s more than that.
        EXPECT_GE(strip_times[i] - strip_times[i - 1], 120'000'000u);
        EXPECT_LT(strip_times[i] - strip_times[i - 1], 125'000'000u);
    }
    EXPECT_LT(end - strip_times[2], 60'000'000u);  // no pause after the last image
    EXPECT_EQ(strips_printed(), 3u);
    EXPECT_EQ(view_.texts[IMAGES_PRINTED], "3");
}

// Temperature mode: while the head is above the Delay field, checks every 10 s.
TEST_F(DiagControllerTest, TemperatureModeWaitsForTheHeadToCool) {
    // Switching mode shows a warning box and turns the Delay field into a temperature of 28 with
    // its own label.
    controller_.command(TEMPERATURE_MODE);
    EXPECT_EQ(view_.messages.back(),
              "Set Temperature Controlled Delay: Make sure that controlled temperature is higher "
              "than ambient temperature!");
    EXPECT_EQ(controller_.text(DELAY), "28");
    EXPECT_EQ(controller_.text(DELAY_LABEL), "Print Temp.");
    write_image(STRIP_BYTES);
    controller_.edit(IMAGES_TO_PRINT, "2");
    // Ambient 40 keeps the head above 28, so the run waits.
    set_ambient(40);
    std::vector<std::string> seen;
    const uint64_t start = clock_now_us();
    uint64_t first_strip = 0;
    // Records the head temperature shown at each event and, after 25 s of virtual time and before
    // the first strip, cools the room to 20.
    view_.on_events = [&] {
        seen.push_back(view_.texts[HEAD_TEMPERATURE]);
        if (clock_now_us() - start > 25'000'000u && first_strip == 0) {
            set_ambient(20);
        }
    };
    view_.on_log = [&](const TDiagLog& log) {
        // Matches "Calling Print Strip", which "Calling Print Strip Image" does not end with, so
        // only PRINT_STRIP's calls count.
        if (first_strip == 0 && log.lines().front().ends_with("Calling Print Strip")) {
            first_strip = clock_now_us();
        }
    };
    controller_.command(INITIALIZE);
    controller_.command(PRINT_STRIP);
    // Read at 0, 10 and 20 s (40 degrees), at 30 s (cooled); the check after that 10 s step prints.
    EXPECT_GE(first_strip - start, 40'000'000u);
    EXPECT_LT(first_strip - start, 41'000'000u);
    // Two images from PRINT_STRIP, both logged as "Calling Print Strip", sit above the earlier
    // INITIALIZE with no Shutdown pair over them.
    EXPECT_EQ(strips_printed(), 2u);
    EXPECT_EQ(seen.front(), "40");
    EXPECT_EQ(log_lines()[0], "Calling Print Strip");
    EXPECT_EQ(log_lines()[2], "Calling Print Strip");
    EXPECT_EQ(log_lines()[4], "Calling Initialize Printer");
}

TEST_F(DiagControllerTest, PrinterVanishingMidRunEndsTheRunWithItsStatus) {
    write_image(STRIP_BYTES);
    controller_.edit(IMAGES_TO_PRINT, "5");
    // Delay 2 is one second between images, so the run soon reaches the disconnect.
    controller_.edit(DELAY, "2");
    view_.on_events = [&] {
        if (strips_printed() == 1) {
            sim_.disconnect();
        }
    };
    controller_.command(PRINT);
    EXPECT_EQ(strips_printed(), 1u);
    EXPECT_EQ(view_.texts[IMAGES_PRINTED], "1");
    // Bottom up: the first strip succeeded, the second failed with COMMUNICATION ERROR, the run
    // stopped, and Shutdown came last.
    const std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Calling Shutdown Printer");
    EXPECT_EQ(lines[2], "Calling Print Strip Image");
    EXPECT_EQ(lines[3], COMMUNICATION_ERROR);
    EXPECT_EQ(lines[4], "Calling Print Strip Image");
    EXPECT_EQ(lines[5], SUCCESS);
}

TEST_F(DiagControllerTest, LastStripWarningEndsTheRunBeforePrinting) {
    write_image(STRIP_BYTES);
    controller_.command(INITIALIZE);
    // With this fault PRINT_STRIP asks for status first and stops on LAST STRIP WARNING; PRINT
    // does the same below one more pair, and nothing is printed.
    inject(1u << 15);
    controller_.command(PRINT_STRIP);
    EXPECT_EQ(newest_pair(), (std::vector<std::string>{"Calling Printer Status",
                                                       "     Function status LAST STRIP WARNING"}));
    controller_.command(PRINT);
    EXPECT_EQ(log_lines()[2], "Calling Printer Status");
    EXPECT_EQ(log_lines()[3], "     Function status LAST STRIP WARNING");
    EXPECT_EQ(strips_printed(), 0u);
}

TEST_F(DiagControllerTest, FailedInitialisationEndsPrintBeforeAnyStrip) {
    write_image(STRIP_BYTES);
    inject(1u << 3);  // head up
    // Initialisation fails, so the run ends without a strip and without a Shutdown pair above it.
    controller_.command(PRINT);
    EXPECT_EQ(newest_pair(), (std::vector<std::string>{"Calling Initialize Printer",
                                                       "     Function status PRINTER HEAD UP"}));
    EXPECT_EQ(strips_printed(), 0u);
}

TEST_F(DiagControllerTest, ImageProblemsShowTheirMessageAndCallNothing) {
    controller_.edit(STRIP_HEIGHT, "1656");
    // One byte more than a 1656-row strip.
    write_image(size_t{1656} * THERMLINK_STRIP_WIDTH + 1);
    controller_.command(PRINT);
    write_image(1);
    controller_.command(PRINT_STRIP);  // right after start the height is 0
    controller_.edit(IMAGE_PATH, "ab");
    controller_.command(PRINT);
    // Three refusals give three boxes and no library call in the log.
    EXPECT_EQ(view_.messages,
              (std::vector<std::string>{"Open Image File: Print Strip has incorrect size.",
                                        "Open Image File: Print Strip has incorrect size.",
                                        "Open Image File: Path to Image File is not specified"}));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(DiagControllerTest, ClosingTheWindowMidRunEndsItAndExits) {
    write_image(STRIP_BYTES);
    controller_.edit(IMAGES_TO_PRINT, "999");
    // Once two strips are out, asks to exit and tries STATUS in the middle of the run.
    view_.on_events = [&] {
        if (strips_printed() == 2) {
            controller_.exit();
            controller_.command(STATUS);  // ignored while the run goes on
        }
    };
    controller_.command(PRINT);
    EXPECT_EQ(strips_printed(), 2u);
    EXPECT_TRUE(view_.closed);
    EXPECT_EQ(log_lines()[0], "Calling Shutdown Printer");
    EXPECT_EQ(log_lines()[1], "     Function status PORT NOT OPEN");  // the run closed it
    EXPECT_EQ(log_lines()[2], "Calling Shutdown Printer");
    EXPECT_EQ(log_lines()[3], SUCCESS);
}

TEST_F(DiagControllerTest, ArrowsStepAndClampTheirFields) {
    struct TCase {
        TControlId field;
        const char* start;
        TControlId arrows;
        int direction;
        const char* result;
    };
    // Lightness moves by 0.3 inside -3.00 to 3.00, shown six characters wide with two decimals;
    // 1.0 down gives 0.60, and text that is no number steps as 0. Port does not go above 4 and an
    // empty port becomes 1; strip height is at most 1792, Delay does not go below 0, duty cycle
    // not above 8, and grey level stops at 255 even from 4294967295.
    for (const TCase c :
         {TCase{LIGHTNESS, " 0.00", LIGHTNESS_ARROWS, 1, "  0.30"},
          TCase{LIGHTNESS, "3.00", LIGHTNESS_ARROWS, 1, "  3.00"},
          TCase{LIGHTNESS, "-2.9", LIGHTNESS_ARROWS, -1, " -3.00"},
          TCase{LIGHTNESS, "1.0", LIGHTNESS_ARROWS, -1, "  0.60"},
          TCase{LIGHTNESS, "junk", LIGHTNESS_ARROWS, 1, "  0.30"},
          TCase{PORT, "4", PORT_ARROWS, 1, "4"}, TCase{PORT, "", PORT_ARROWS, 1, "1"},
          TCase{STRIP_HEIGHT, "99999", STRIP_HEIGHT_ARROWS, -1, "1792"},
          TCase{DELAY, "0", DELAY_ARROWS, -1, "0"}, TCase{DELAY, "240", DELAY_ARROWS, 1, "241"},
          TCase{SET_DUTY_CYCLE, "8", DUTY_CYCLE_ARROWS, 1, "8"},
          TCase{SET_GREY_LEVEL, "4294967295", GREY_LEVEL_ARROWS, 1, "255"}}) {
        // Names the failing case in the test output.
        SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.direction));
        controller_.edit(c.field, c.start);
        controller_.arrow(c.arrows, c.direction);
        EXPECT_EQ(controller_.text(c.field), c.result);
        EXPECT_EQ(view_.texts[c.field], c.result);
    }
}

// Delay, duty cycle and images to print leave the flag clear; strip height and lightness set it,
// and SHUTDOWN clears it.
TEST_F(DiagControllerTest, OnlyPortLightnessHeightAndThcForceReinitialisation) {
    controller_.command(SHUTDOWN);
    controller_.arrow(DELAY_ARROWS, 1);
    controller_.arrow(DUTY_CYCLE_ARROWS, -1);
    controller_.edit(IMAGES_TO_PRINT, "7");
    EXPECT_FALSE(controller_.state().settings_changed);
    controller_.arrow(STRIP_HEIGHT_ARROWS, 1);
    EXPECT_TRUE(controller_.state().settings_changed);
    controller_.command(SHUTDOWN);
    EXPECT_FALSE(controller_.state().settings_changed);
    controller_.arrow(LIGHTNESS_ARROWS, -1);
    EXPECT_TRUE(controller_.state().settings_changed);
}

TEST_F(DiagControllerTest, NumericFieldsKeepOnlyDigits) {
    // Count fields drop every character but digits, lightness keeps its sign and point, and a
    // display field accepts nothing and returns empty.
    EXPECT_EQ(controller_.edit(IMAGES_TO_PRINT, "1a2-3 "), "123");
    EXPECT_EQ(controller_.edit(LIGHTNESS, "-1.5"), "-1.5");
    EXPECT_EQ(controller_.edit(HEAD_TEMPERATURE, "99"), "");  // a display is not editable
}

// Coming back from temperature mode puts Delay, its label and both image counts back to their
// start values.
TEST_F(DiagControllerTest, TimeModeRestoresItsDefaults) {
    controller_.command(TEMPERATURE_MODE);
    controller_.edit(IMAGES_TO_PRINT, "5");
    controller_.command(TIME_MODE);
    EXPECT_EQ(controller_.text(DELAY), "240");
    EXPECT_EQ(controller_.text(DELAY_LABEL), "Delay x0.5 sec");
    EXPECT_EQ(controller_.text(IMAGES_TO_PRINT), "1");
    EXPECT_EQ(controller_.text(IMAGES_PRINTED), "0");
    EXPECT_TRUE(controller_.state().delay_mode_time);
    EXPECT_TRUE(view_.checks[TIME_MODE]);
    EXPECT_FALSE(view_.checks[TEMPERATURE_MODE]);
}

TEST_F(DiagControllerTest, SaveLog) {
    // An empty log gives a box and opens no file dialog.
    controller_.save_log();
    EXPECT_EQ(view_.messages, std::vector<std::string>{"Save Log File: Log is Empty"});
    EXPECT_EQ(view_.dialogs, 0);
    controller_.command(INITIALIZE);
    controller_.command(STATUS);
    const fs::path path = folder_ / "saved.log";
    // Three answers in turn: a writable path, a path in a folder that does not exist, and empty
    // for a cancelled dialog.
    view_.log_files = {path.string(), (folder_ / "no" / "such.log").string(), ""};
    controller_.save_log();
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The file holds the four lines with their stamps, in the log's newest-first order, each
    // ending in CR LF.
    EXPECT_EQ(text, controller_.log().lines()[0] + "\r\n" + controller_.log().lines()[1] + "\r\n" +
                        controller_.log().lines()[2] + "\r\n" + controller_.log().lines()[3] +
                        "\r\n");
    controller_.save_log();
    EXPECT_EQ(view_.messages.back(), "Save Log File: Cannot open Log File");
    // A cancelled dialog adds no box.
    controller_.save_log();  // cancelled
    EXPECT_EQ(view_.messages.size(), 2u);
}

TEST_F(DiagControllerTest, ImageDialogReplacesThePathUnlessCancelled) {
    view_.image_files = {"/data/strip.raw", ""};
    controller_.command(BROWSE);
    EXPECT_EQ(controller_.text(IMAGE_PATH), "/data/strip.raw");
    // The empty answer leaves the earlier path in place.
    controller_.command(BROWSE);
    EXPECT_EQ(controller_.text(IMAGE_PATH), "/data/strip.raw");
}

TEST_F(DiagControllerTest, AboutBoxReadsThePrinterAndClosesIt) {
    // Bottom up: Initialize, Read NVRAM, Shutdown, so the printer is closed again afterwards.
    controller_.about();
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"Calling Shutdown Printer", SUCCESS, "Calling Read NVRAM",
                                        SUCCESS, "Calling Initialize Printer", SUCCESS}));
    EXPECT_TRUE(view_.about.printer.starts_with("Serial number: "));
    EXPECT_TRUE(view_.about.printer.ends_with(" ROM Ver. 2.34")) << view_.about.printer;
    // In this test the library is linked into the test program, which has no version note.
    EXPECT_EQ(view_.about.library_name, "Cannot find DLL info");
    EXPECT_EQ(view_.about.company_name, "Error 61");
    EXPECT_FALSE(view_.about.system.empty());

    // On port 2 the read finds no open port, and the printer text falls back.
    controller_.edit(PORT, "2");
    controller_.about();
    EXPECT_EQ(view_.about.printer, "Printer not available");
    EXPECT_EQ(log_lines()[3], "     Function status PORT NOT OPEN");
}

TEST_F(DiagControllerTest, ExitShutsThePrinterDownAndCloses) {
    // Initialised first, so the exit's Shutdown succeeds.
    controller_.command(INITIALIZE);
    controller_.exit();
    EXPECT_EQ(newest_pair(), (std::vector<std::string>{"Calling Shutdown Printer", SUCCESS}));
    EXPECT_TRUE(view_.closed);
}

TEST_F(DiagControllerTest, DisplayChangeIsAnnouncedOrBeeped) {
    // 24 shows the display-changed box, and 0 only beeps without adding a box.
    controller_.display_changed(24);
    EXPECT_EQ(view_.messages, std::vector<std::string>{"Halvern MX-7310: Display Changed"});
    controller_.display_changed(0);
    EXPECT_EQ(view_.beeps, 1);
    EXPECT_EQ(view_.messages.size(), 1u);
}

TEST_F(DiagControllerTest, ClearLogEmptiesIt) {
    // STATUS adds a pair first, so the log has something to clear.
    controller_.command(STATUS);
    controller_.command(CLEAR_LOG);
    EXPECT_TRUE(controller_.log().empty());
}

}  // namespace
