// srec_scramble PLAIN SCRAMBLED: writes the scrambled form of an S-record file, as used for the
// interface firmware update files.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/srec_scramble/srec_scramble.h"

namespace {

// Prints the message to stderr with the tool's name and returns exit code 1, so callers can return
// its result directly.
int fail(const std::string& message) {
    std::fprintf(stderr, "srec_scramble: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: srec_scramble PLAIN-S-RECORD-FILE SCRAMBLED-FILE\n");
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];
    // The input is read as raw bytes in binary mode, so CR LF endings reach the scrambler
    // unchanged.
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        return fail("cannot open " + input);
    }
    const std::vector<uint8_t> plain{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    // Only bad() counts as a read error, since reaching the end of input during the copy is
    // expected.
    if (in.bad()) {
        return fail("cannot read " + input);
    }
    std::vector<uint8_t> scrambled;
    std::string error;
    if (!scramble_srecord_text(plain, scrambled, error)) {
        return fail(input + ": " + error);
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(scrambled.data()),
              static_cast<std::streamsize>(scrambled.size()));
    // Closing before the check makes a failed final flush show up in the stream state.
    out.close();
    if (!out) {
        return fail("cannot write " + output);
    }
    return 0;
}
