#include "image/crc16.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr uint16_t POLYNOMIAL = 0x1021;

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x8000) ? ((r << 1) ^ POLYNOMIAL) : (r << 1);
        }
        t[i] = static_cast<uint16_t>(r);
    }
    return t;
}

// SLICES[k][b]: the remainder left by byte b followed by k zero bytes, so eight bytes fold in
// with eight independent lookups instead of a chain of eight dependent ones.
constexpr std::array<std::array<uint16_t, 256>, 8> make_slices() {
    std::array<std::array<uint16_t, 256>, 8> s{};
    s[0] = make_table();
    for (unsigned k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t prev = s[k - 1][i];
            s[k][i] = static_cast<uint16_t>((prev << 8) ^ s[0][prev >> 8]);
        }
    }
    return s;
}

constexpr auto SLICES = make_slices();

static_assert(SLICES[0][1] == 0x1021 && SLICES[0][2] == 0x2042);
static_assert(SLICES[0][128] == 0x9188 && SLICES[0][255] == 0x1EF0);

// The common (non-augmented) CRC of the same polynomial, register `crc` on entry.
uint16_t plain_crc(uint16_t crc, const uint8_t* p, size_t n) {
    while (n >= 8) {
        crc = static_cast<uint16_t>(SLICES[7][p[0] ^ (crc >> 8)] ^ SLICES[6][p[1] ^ (crc & 0xFF)] ^
                                    SLICES[5][p[2]] ^ SLICES[4][p[3]] ^ SLICES[3][p[4]] ^
                                    SLICES[2][p[5]] ^ SLICES[1][p[6]] ^ SLICES[0][p[7]]);
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p) {
        crc = static_cast<uint16_t>((crc << 8) ^ SLICES[0][(crc >> 8) ^ *p]);
    }
    return crc;
}

}  // namespace

const std::array<uint16_t, 256> CRC16_TABLE = SLICES[0];

// The byte-wise update leaves the message itself reduced modulo the polynomial; the common form
// leaves the message times x^16 reduced. So the CRC of m equals the common CRC of all but the
// last two bytes with those two bytes XORed in, which lets the fast path do the bulk.
uint16_t crc16_of(std::span<const uint8_t> bytes) {
    return crc16_extend(0, bytes);
}

// Going on from a register r is the same as starting the common CRC from r * x^16 (the common CRC
// of r's two bytes), since the byte-wise register leaves r where the common one leaves r * x^16.
uint16_t crc16_extend(uint16_t crc, std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (n < 2) {
        return n == 0 ? crc : crc16_update(crc, bytes[0]);
    }
    const uint8_t register_bytes[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    const uint16_t start = plain_crc(0, register_bytes, 2);
    const uint16_t head = plain_crc(start, bytes.data(), n - 2);
    return static_cast<uint16_t>(head ^ (bytes[n - 2] << 8) ^ bytes[n - 1]);
}

uint16_t crc16_of(const std::string& text) {
    return crc16_of(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TCrcTrailerCheck check_crc_trailer(std::span<const uint8_t> file_bytes) {
    size_t text_length = 0;
    while (text_length < file_bytes.size() && file_bytes[text_length] != CRC_TRAILER_MARK) {
        ++text_length;
    }
    TCrcTrailerCheck result;
    result.computed = crc16_of(file_bytes.first(text_length));
    const size_t trailer_at = text_length + 1;
    if (file_bytes.size() < trailer_at + 2) {
        return result;
    }
    const uint16_t stored =
        static_cast<uint16_t>(file_bytes[trailer_at] | (file_bytes[trailer_at + 1] << 8));
    result.matches = stored == result.computed;
    return result;
}

bool check_crc_trailer_file(const std::string& file_name, TCrcTrailerCheck& result) {
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return false;
    }
    result = check_crc_trailer(bytes);
    return true;
}

std::array<uint8_t, 3> make_crc_trailer(std::span<const uint8_t> text) {
    const uint16_t crc = crc16_of(text);
    return {CRC_TRAILER_MARK, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
}
