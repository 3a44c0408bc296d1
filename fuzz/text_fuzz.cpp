// The text conversions of shell/text.h on any string: numbers, script words and file names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/text.h"

namespace {

void numbers(const std::string& text) {
    int32_t value = 0;
    int code = 0;
    // Results are discarded; only a crash or a sanitizer report counts.
    str_to_long(text, value, code);
    parse_long(text, value);
    uint16_t word = 0;
    str_to_word(text, word, code);
    parse_word(text, word);
}

void words(const std::string& text) {
    split_words(text);
    // Runs to split_word_total() + 1, so at least one index past every word the split made is
    // asked for.
    for (int n = 0; n <= split_word_total() + 1; ++n) {
        split_word(n);
    }
    // The trap turns a padded line of any other width into a crash the fuzzer reports.
    if (split_padded_line().size() != SPLIT_LINE_WIDTH) {
        __builtin_trap();
    }
    word_count(text, " ,");
    extract_word(2, text, " ,");
    trim(text);
    upper_case(text);
}

void file_names(const std::string& text) {
    just_filename(text);
    just_pathname(text);
    add_backslash(text);
    int dot = 0;
    has_extension(text, dot);
    force_extension(text, "S19");
    native_path(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built from pointer and length, so zero bytes inside the input stay part of the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    text_reset();
    numbers(text);
    words(text);
    file_names(text);
    return 0;
}
