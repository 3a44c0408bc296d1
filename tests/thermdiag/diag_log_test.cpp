// The log: its insertion order, the status texts and colours, and saving it.
#include "thermdiag/diag_log.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Only the time of day is set, so every logged line starts with the prefix "09:05:07" whatever the
// real clock says; the date fields stay zero.
std::tm fixed_time() {
    std::tm time{};
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 7;
    return time;
}

class DiagLogTest : public ::testing::Test {
protected:
    // The clock is replaced before any line is added, so each expected string can spell out its
    // exact time prefix.
    DiagLogTest() { log_.set_time_source(fixed_time); }
    // Three calls with their statuses, logged in order.
    void log_three_calls() {
        // Each round adds its call line and then its status line. Three rounds give six lines in
        // the order call 1, status 1, call 2, and so on.
        for (int call = 1; call <= 3; ++call) {
            log_.add_log_line("call " + std::to_string(call));
            log_.add_log_line("status " + std::to_string(call));
        }
    }
    // The file is read in binary mode so the "\r\n" endings reach the comparison unchanged.
    static std::string file_text(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TDiagLog log_;
    TTempDir folder_;
};

// A plain reversal would put "status 3" above "call 3". The expected order shows that pairs come
// newest first while each pair keeps call before status.
TEST_F(DiagLogTest, NewestPairShowsOnTopInItsOwnOrder) {
    log_three_calls();
    const std::vector<std::string> expected{"09:05:07  call 3", "09:05:07  status 3",
                                            "09:05:07  call 2", "09:05:07  status 2",
                                            "09:05:07  call 1", "09:05:07  status 1"};
    EXPECT_EQ(log_.lines(), expected);
}

// Codes 0 to 21 each have their own text. Code 22, and the larger values 2000, 2005 and 0xFFFF,
// all give UNKNOWN ERROR, while 0x10000 is expected to read like 0. Only SUCCESS and LAST STRIP
// WARNING are not errors.
TEST_F(DiagLogTest, StatusTextsAndTheirColours) {
    struct TCase {
        int code;
        const char* text;
        bool error;
    };
    for (const TCase c : {TCase{0, "SUCCESS", false},
                          TCase{1, "INTERNAL PRINTER ERROR", true},
                          TCase{2, "OUT OF PAPER", true},
                          TCase{3, "COMMUNICATION ERROR", true},
                          TCase{4, "PRINTER IS NOT READY", true},
                          TCase{5, "INCORRECT PARAMETER", true},
                          TCase{6, "PORT NOT OPEN", true},
                          TCase{7, "CANNOT OPEN PORT", true},
                          TCase{8, "DEVICE ALREADY OPEN", true},
                          TCase{9, "DEVICE NOT CONNECTED", true},
                          TCase{10, "PRINTER COMMAND TIMEOUT", true},
                          TCase{11, "PRINTER INTERNAL ERROR", true},
                          TCase{12, "PRINTER HEAD UP", true},
                          TCase{13, "PRINTER TEMPERATURE OUT OF RANGE", true},
                          TCase{14, "LAST STRIP WARNING", false},
                          TCase{15, "PRINTER NOT CALIBRATED", true},
                          TCase{16, "HEAD RESISTANCE IS OUT OF RANGE", true},
                          TCase{17, "SMART CARD NOT PRESENT", true},
                          TCase{18, "SMART CARD READ ERROR", true},
                          TCase{19, "SMART CARD INVALID", true},
                          TCase{20, "SMART CARD OUT OF MEDIA", true},
                          TCase{21, "PRINTER CUTTER NOT HOME", true},
                          TCase{22, "UNKNOWN ERROR", true},
                          TCase{2000, "UNKNOWN ERROR", true},
                          TCase{2005, "UNKNOWN ERROR", true},
                          TCase{0xFFFF, "UNKNOWN ERROR", true},
                          TCase{0x10000, "SUCCESS", false}}) {
        SCOPED_TRACE(c.code);
        // The flag starts as the opposite of the expected value, so the check below fails if the
        // listener never runs.
        bool pending_while_added = !c.error;
        // The listener records error_line_pending() while the log notifies it. Together with the
        // check after log_status, this shows the pending flag is only set during that
        // notification.
        log_.set_listener(
            [&](const TDiagLog& log) { pending_while_added = log.error_line_pending(); });
        log_.log_status(c.code);
        // Status lines put seven spaces between the time and the text, where call lines put two.
        EXPECT_EQ(log_.lines().back().substr(0),
                  "09:05:07       Function status " + std::string(c.text));
        EXPECT_EQ(pending_while_added, c.error);
        EXPECT_FALSE(log_.error_line_pending());
        // Newest entries are listed first, so back() is this case's line only while the log holds
        // nothing else; clearing keeps it that way for the next case.
        log_.clear();
    }
}

TEST_F(DiagLogTest, SavedFileListsTheLinesInDisplayOrderWithCrLf) {
    log_three_calls();
    const fs::path path = folder_.file("calls.log");
    // The stale text is there so that a save which left any old bytes in place would fail the
    // exact comparison below.
    std::ofstream(path) << "an older, longer file that must be replaced entirely\n";
    ASSERT_EQ(log_.save(path.string()), TSaveLogResult::SAVED);
    std::string expected;
    // The expected file is built from lines() in display order, with every line ending in CR LF,
    // including the last.
    for (const std::string& line : log_.lines()) {
        expected += line + "\r\n";
    }
    EXPECT_EQ(file_text(path), expected);
}

// Each target fails differently: a missing parent folder, a folder, a FIFO with no reader, and
// /dev/full. Opening a FIFO for writing can block until a reader appears, so CANNOT_OPEN there
// also shows that save does not wait. /dev/full can be opened, but writes to it fail, hence
// WRITE_ERROR.
TEST_F(DiagLogTest, SaveFailuresAreReportedNotHung) {
    log_three_calls();
    const fs::path pipe = folder_.file("pipe.log");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(log_.save(folder_.file("missing/x.log")), TSaveLogResult::CANNOT_OPEN);
    EXPECT_EQ(log_.save(folder_.path()), TSaveLogResult::CANNOT_OPEN);
    EXPECT_EQ(log_.save(pipe.string()), TSaveLogResult::CANNOT_OPEN);
    EXPECT_EQ(log_.save("/dev/full"), TSaveLogResult::WRITE_ERROR);
}

}  // namespace
