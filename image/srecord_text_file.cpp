/*
 * Reads S-record text from a raw file buffer one line at a time, peeking at the next character to
 * find where the text ends. read_record builds on read_line and the shared header decoder. It
 * leaves the last record and a sticky error flag for the caller.
 */
#include "image/srecord_text_file.h"

#include "shell/text.h"

bool TSrecordTextFile::open(const std::string& file_name) {
    close();
    // Binary mode keeps CR bytes, which read_line strips itself.
    return file_.open(native_path(file_name), std::ios::in | std::ios::binary) != nullptr;
}

void TSrecordTextFile::close() {
    if (file_.is_open()) {
        file_.close();
    }
    line_.clear();
    overlong_ = false;
}

bool TSrecordTextFile::rewind() {
    if (!file_.is_open()) {
        return false;
    }
    return file_.pubseekpos(0, std::ios::in) == std::streampos(0);
}

namespace {

constexpr int END_OF_TEXT = 0x1A;  // Ctrl-Z: what follows is not text (the CRC trailer)

}  // namespace

bool TSrecordTextFile::eof() {
    if (!file_.is_open()) {
        return true;
    }
    // This peeks without consuming, so a Ctrl-Z stays next and eof keeps answering true.
    const int c = file_.sgetc();
    return c == std::filebuf::traits_type::eof() || c == END_OF_TEXT;
}

bool TSrecordTextFile::read_line() {
    using traits = std::filebuf::traits_type;
    line_.clear();
    overlong_ = false;
    if (eof()) {
        return false;
    }
    // One character beyond the limit is kept, so that a CR there still counts as the line end.
    for (int c = file_.sgetc(); c != traits::eof() && c != END_OF_TEXT; c = file_.sgetc()) {
        file_.sbumpc();
        if (c == '\n') {
            break;
        }
        if (line_.size() <= MAX_SRECORD_LINE) {
            line_.push_back(static_cast<char>(c));
        } else {
            overlong_ = true;
        }
    }
    // A 256-character line ending in CR is not overlong: the CR is dropped and 255 characters
    // remain.
    if (!line_.empty() && line_.back() == '\r' && !overlong_) {
        line_.pop_back();
    }
    if (line_.size() > MAX_SRECORD_LINE) {
        // A 256-character line without a CR ends here with its first 255 characters.
        line_.resize(MAX_SRECORD_LINE);
        overlong_ = true;
    }
    return true;
}

bool TSrecordTextFile::read_record(bool store_data) {
    if (!read_line()) {
        return false;
    }
    const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(line_.data()),
                                        line_.size());
    TSrecordHeader header;
    const TSrecordKind kind = decode_srecord_header(text, header);
    if (kind == TSrecordKind::OTHER) {
        return false;
    }
    // The address and count are set even for a malformed record; the count is then zeroed below.
    record_.address = header.address;
    record_.data_count = header.data_count;
    if (kind == TSrecordKind::MALFORMED || overlong_ ||
        (store_data && !decode_srecord_data(text, header, record_.data.data()))) {
        record_.data_count = 0;
        error_ = true;
    }
    return true;
}

TSrecordTextFile& srecord_text_file() {
    static TSrecordTextFile file;
    return file;
}
