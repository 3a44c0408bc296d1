/*
 * Builds a .PCP algorithm file from a header text file and an S-record file, and runs that as a
 * command-line tool. pack_algorithm splits each input into lines and checks every header line for
 * length, control characters, S-records and USER= layout and count. It then runs
 * first_invalid_directive_line over the whole header, checks every S-record and keeps only the
 * data records, ending each line with CR LF. The CRC trailer from make_crc_trailer is appended
 * over everything gathered. pcp_pack_main reads both inputs under a size cap, packs them, and
 * writes the result to a temporary file that is then renamed over the output.
 */
#include "tools/pcp_pack/pcp_pack.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>

#include "chip/algorithm_file.h"
#include "image/crc16.h"

namespace {

// Inputs above 4 MiB are refused before reading, judged by their size on disk.
constexpr size_t MAX_INPUT_BYTES = 4 * 1024 * 1024;

// Splits text at LF (a CR before it belongs to the line end). A final line without LF counts.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // An empty text gives no lines, and a trailing LF adds no empty last line. Example: "a\n\nb\n"
    // gives "a", "" and "b", and "a\r\nb" gives "a" and "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        // When no LF was found, end is the text size, so start passes it and the loop ends.
        start = end + 1;
    }
    return lines;
}

std::string at_line(const char* input, size_t index) {
    return std::string(input) + " line " + std::to_string(index + 1) + ": ";
}

bool is_srecord_line(const std::string& line) {
    // Only S1, S2 and S3 match, so S0 and S5 to S9 lines are not caught by this test.
    return line.size() >= 2 && line[0] == 'S' && line[1] >= '1' && line[1] <= '3';
}

bool is_user_line(const std::string& line) {
    // Position 0 is always inside the string, so an empty or short line just fails the match and
    // nothing throws.
    return line.compare(0, 5, "USER=") == 0;
}

// Columns are 1-based, as the programmer counts them.
bool user_line_well_formed(const std::string& line) {
    // Zero-based indices 38, 47 and 56 are columns 39, 48 and 57. The size test comes first, which
    // keeps the indexing in range.
    return line.size() >= 57 && line[38] == '/' && line[47] == '/' && line[56] == '/';
}

// Returns an empty string for an accepted line and the reason otherwise. user_count is shared
// across the whole header and rises only for well-formed USER= lines, so the seventh such line
// fails.
std::string check_header_line(const std::string& line, size_t& user_count) {
    if (line.size() > PCP_MAX_LINE) {
        return "longer than 255 characters";
    }
    for (unsigned char c : line) {
        // Tab is the only control character allowed. The CR of a CR LF ending was already removed
        // by split_lines, so a stray CR anywhere else fails here.
        if (c < 0x20 && c != '\t') {
            return "control character in the text";
        }
    }
    if (is_srecord_line(line)) {
        return "S-record in the header (records come from the routine)";
    }
    if (is_user_line(line)) {
        if (!user_line_well_formed(line)) {
            return "USER= line needs '/' in columns 39, 48 and 57";
        }
        if (++user_count > PCP_MAX_USER_COMMANDS) {
            return "more than six USER= lines";
        }
    }
    return {};
}

// Gives the digit value 0 to 15 for upper- or lower-case hex, or -1 for any other character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes after "Sn" of a record, or an error.
std::string decode_record_bytes(const std::string& line, std::vector<uint8_t>& bytes) {
    // After "Sn" there must be a whole number of hex pairs, at least one. "S1A" and "S1ABC" are
    // truncated, while "S1AB" passes.
    if (line.size() < 4 || (line.size() - 2) % 2 != 0) {
        return "truncated record";
    }
    for (size_t i = 2; i < line.size(); i += 2) {
        int high = hex_value(line[i]);
        int low = hex_value(line[i + 1]);
        if (high < 0 || low < 0) {
            return "not a hex digit";
        }
        // Each pair becomes one byte with the high digit first: "3F" gives 3*16+15 = 63.
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return {};
}

// On success returns empty and sets data_record only for S1, S2 and S3. S0 and S5 to S9 are valid
// but are not data, and S4 is refused as unknown.
std::string check_record(const std::string& line, bool& data_record) {
    data_record = false;
    if (line.size() < 2 || line[0] != 'S') {
        return "not an S-record";
    }
    const char type = line[1];
    if (type != '0' && !(type >= '1' && type <= '3') && !(type >= '5' && type <= '9')) {
        return "unknown record type";
    }
    if (line.size() > PCP_MAX_LINE) {
        return "longer than 255 characters";
    }
    std::vector<uint8_t> bytes;
    if (std::string error = decode_record_bytes(line, bytes); !error.empty()) {
        return error;
    }
    // The address width follows the type: 3 bytes for S2 and S8, 4 for S3 and S7, and 2 for S0,
    // S1, S5, S6 and S9.
    const size_t address_bytes = type == '2' || type == '8'   ? 3
                                 : type == '3' || type == '7' ? 4
                                                              : 2;
    // bytes[0] is the count byte and must equal the number of bytes after it. The record must also
    // hold at least the address, the count byte and the checksum. bytes is non-empty here because
    // decode_record_bytes needs at least one pair.
    if (bytes[0] != bytes.size() - 1 || bytes.size() < address_bytes + 2) {
        return "byte count does not match the record";
    }
    unsigned sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
    }
    // Count, address, data and checksum bytes together must sum to 0xFF in their low byte.
    // Example: 03 00 00 FC sums to 0xFF and passes.
    if ((sum & 0xFF) != 0xFF) {
        return "checksum mismatch";
    }
    data_record = type >= '1' && type <= '3';
    return {};
}

// Fills text with the whole file, or sets error and returns false. A missing path, a non-regular
// file and a status error all report "cannot open".
bool read_input(const char* path, std::string& text, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = std::string("cannot open ") + path;
        return false;
    }
    // An error from file_size is reported as too large as well.
    if (std::filesystem::file_size(path, ec) > MAX_INPUT_BYTES || ec) {
        error = std::string(path) + ": larger than 4 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        error = std::string("cannot read ") + path;
        return false;
    }
    return true;
}

// Writes PATH.tmp first and renames it over path only after its flush succeeded, so an existing
// output is replaced only by a complete file. After a failed rename the temporary file is removed.
bool write_output(const char* path, const std::vector<uint8_t>& bytes, std::string& error) {
    const std::string temporary = std::string(path) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        error = std::string("cannot replace ") + path;
        return false;
    }
    return true;
}

// Every stored line ends in CR LF, whatever ending it had in the input.
void append_line(std::vector<uint8_t>& file, const std::string& line) {
    file.insert(file.end(), line.begin(), line.end());
    file.push_back('\r');
    file.push_back('\n');
}

}  // namespace

// Header lines are checked and copied first, then the directive pass runs over the whole header,
// then the records are checked. The first failure returns with an empty file and ok false. On
// success the result holds the header lines, the data records and the trailer.
TPackResult pack_algorithm(const std::string& header_text, const std::string& srecord_text) {
    TPackResult result;
    std::vector<uint8_t> file;
    const std::vector<std::string> header = split_lines(header_text);
    size_t user_count = 0;
    for (size_t i = 0; i < header.size(); ++i) {
        if (std::string error = check_header_line(header[i], user_count); !error.empty()) {
            result.error = at_line("header", i) + error;
            return result;
        }
        append_line(file, header[i]);
    }
    // An index below the header size names the line the directive pass refused.
    if (const size_t bad = first_invalid_directive_line(header); bad < header.size()) {
        result.error = at_line("header", bad) + "the programmer refuses this directive line";
        return result;
    }
    const std::vector<std::string> records = split_lines(srecord_text);
    size_t data_records = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        bool data_record = false;
        if (std::string error = check_record(records[i], data_record); !error.empty()) {
            result.error = at_line("S-records", i) + error;
            return result;
        }
        // S0 and end records pass the checks but are not copied.
        if (data_record) {
            append_line(file, records[i]);
            ++data_records;
        }
    }
    // A result with only a header is refused, even when every record line was valid.
    if (data_records == 0) {
        result.error = "S-records: no data record";
        return result;
    }
    // The trailer covers every byte gathered so far, header and records alike, so nothing may be
    // appended to file before this call.
    const std::array<uint8_t, 3> trailer = make_crc_trailer(file);
    file.insert(file.end(), trailer.begin(), trailer.end());
    result.ok = true;
    result.file = std::move(file);
    return result;
}

// Exits with 2 for wrong arguments, 1 for any read, pack or write failure, and 0 on success.
int pcp_pack_main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: pcp_pack HEADER.txt ROUTINE.srec OUTPUT.PCP\n";
        return 2;
    }
    std::string header;
    std::string records;
    std::string error;
    // Both reads share one error string. The second read runs only if the first succeeded, so the
    // message names the file that failed.
    if (!read_input(argv[1], header, error) || !read_input(argv[2], records, error)) {
        std::cerr << "pcp_pack: " << error << '\n';
        return 1;
    }
    TPackResult packed = pack_algorithm(header, records);
    if (!packed.ok) {
        std::cerr << "pcp_pack: " << packed.error << '\n';
        return 1;
    }
    if (!write_output(argv[3], packed.file, error)) {
        std::cerr << "pcp_pack: " << error << '\n';
        return 1;
    }
    return 0;
}
