/*
 * Checks a plain S-record text with the loader's decoder and produces its scrambled form.
 * scramble_srecord_text first has check_lines decode every line, stopping at the first malformed
 * one and counting data records. Only when every line decodes and at least one is data does it
 * build the output. The output is a zero-filled header block with a fixed text at its start,
 * followed by every input byte passed in order through a single TScrambler made for this call.
 */
#include "tools/srec_scramble/srec_scramble.h"

#include <algorithm>

#include "image/scramble.h"
#include "image/srecord.h"

namespace {

constexpr char HEADER_TEXT[] = "Scrambled S-record file\r\n";

// Checks every line; counts the data records.
bool check_lines(std::span<const uint8_t> plain, size_t& data_records, std::string& error) {
    size_t line_number = 0;
    data_records = 0;
    while (!plain.empty()) {
        ++line_number;
        const auto lf = std::find(plain.begin(), plain.end(), uint8_t{'\n'});
        auto line = plain.first(static_cast<size_t>(lf - plain.begin()));
        // When no LF remains the rest is taken whole, otherwise the LF is skipped as well. A final
        // LF leaves an empty span and ends the loop, so no empty last line is decoded.
        plain = plain.subspan(lf == plain.end() ? plain.size() : line.size() + 1);
        if (!line.empty() && line.back() == '\r') {
            line = line.first(line.size() - 1);
        }
        TSrecord record;
        const TSrecordKind kind = decode_srecord(line, record);
        if (kind == TSrecordKind::MALFORMED) {
            error = "line " + std::to_string(line_number) + " is not a valid S-record";
            return false;
        }
        // Only DATA records count toward the total, and every other non-malformed kind is
        // accepted.
        data_records += kind == TSrecordKind::DATA ? 1 : 0;
    }
    return true;
}

}  // namespace

bool scramble_srecord_text(std::span<const uint8_t> plain, std::vector<uint8_t>& scrambled,
                           std::string& error) {
    size_t data_records = 0;
    if (!check_lines(plain, data_records, error)) {
        return false;
    }
    if (data_records == 0) {
        error = "the text holds no S1, S2 or S3 record";
        return false;
    }
    // Any earlier content of scrambled is discarded. The header text is copied over the start of
    // the zero block without its terminating zero.
    scrambled.assign(SCRAMBLE_HEADER_SIZE, 0);
    std::copy_n(HEADER_TEXT, sizeof HEADER_TEXT - 1, scrambled.begin());
    TScrambler scrambler;
    for (uint8_t b : plain) {
        scrambled.push_back(scrambler.encode(b));
    }
    return true;
}
