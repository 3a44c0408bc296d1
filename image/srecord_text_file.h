// An S-record text file read one line at a time in file order: what program and verify stream
// when sorting is off, what the range check scans, and what the algorithm-file passes read.
//
// Contract:
// - A line is taken up to MAX_SRECORD_LINE characters; the rest of a longer line is skipped
//   unread and the line is marked overlong. LF ends a line; a CR right before it is dropped.
//   The text ends at the end of the file or at its first Ctrl-Z, whichever comes first.
// - read_record(store_data) reads the next line and answers whether it is an S1/S2/S3 record.
//   For a record it sets address() and data_count(), and with store_data the decoded data().
//   A malformed record (see image/srecord.h; with store_data false the data pairs are not
//   looked at) or an overlong record line sets the error flag, which stays set until cleared.
// - srecord_text_file() is the one file of the S-record image named by the SS command; other
//   readers (the algorithm file) keep their own instance.
// - Not copyable; closing happens on destruction too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>

#include "image/srecord.h"

constexpr size_t MAX_SRECORD_LINE = 255;

class TSrecordTextFile {
public:
    TSrecordTextFile() = default;
    TSrecordTextFile(const TSrecordTextFile&) = delete;
    TSrecordTextFile& operator=(const TSrecordTextFile&) = delete;

    // Closes any open file first; false when the file cannot be opened.
    bool open(const std::string& file_name);
    void close();
    bool is_open() const { return file_.is_open(); }
    // Back to the first line; false when no file is open.
    bool rewind();
    bool eof();

    // The next line into line(); false at the end of the file (nothing read).
    bool read_line();
    const std::string& line() const { return line_; }
    bool line_overlong() const { return overlong_; }

    bool read_record(bool store_data);
    uint32_t address() const { return record_.address; }
    uint16_t data_count() const { return record_.data_count; }
    std::span<const uint8_t> data() const { return {record_.data.data(), record_.data_count}; }

    bool error() const { return error_; }
    void set_error(bool on) { error_ = on; }

private:
    std::filebuf file_;
    std::string line_;
    bool overlong_ = false;
    TSrecord record_;
    bool error_ = false;
};

TSrecordTextFile& srecord_text_file();
