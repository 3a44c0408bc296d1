// thermdiag's log: the time-stamped lines of every printer call, in the list's own order, and the
// texts of the library's status codes.
//
// Contract:
// - add_log_line() prefixes the local time as "hh:mm:ss  " and inserts the line: appended while
//   the log holds fewer than two lines, otherwise at the top when the count is even and second
//   when it is odd. Calls and their status lines come in pairs, so the newest pair shows at the
//   top, each pair in its own order. After every insertion the change listener runs at once.
// - log_status() adds the status text of a code; while that line goes in, error_line_pending()
//   is true for the codes the table marks as errors (the view paints the log red then).
// - save() writes the lines from top to bottom, each ending in CR LF. Nothing here shows
//   messages: the outcome names the message the caller shows.
// - The time source (local time by default) can be replaced for tests.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

// The status text of a code taken as a signed 16-bit value ("     Function status ...").
const std::string& status_text(int code);
// Whether the log shows that code's line in the error colour.
bool is_error_status(int code);

enum class TSaveLogResult { SAVED, CANNOT_OPEN, WRITE_ERROR };

class TDiagLog {
public:
    using TListener = std::function<void(const TDiagLog&)>;
    using TTimeSource = std::function<std::tm()>;

    TDiagLog();

    void set_listener(TListener listener) { listener_ = std::move(listener); }
    void set_time_source(TTimeSource source) { time_source_ = std::move(source); }

    void add_log_line(const std::string& text);
    void log_status(int code);
    void clear();

    const std::vector<std::string>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    bool error_line_pending() const { return error_line_pending_; }

    TSaveLogResult save(const std::string& path) const;

private:
    std::vector<std::string> lines_;
    bool error_line_pending_ = false;
    TListener listener_;
    TTimeSource time_source_;
};
