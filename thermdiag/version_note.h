// Version information embedded in an ELF file (a program or a shared library), read back by
// version_info.h. It is a note in a section of its own, not a symbol, so a library keeps exactly
// the exports it declares.
//
// Layout: an ELF note in the section VERSION_NOTE_SECTION with the owner name VERSION_NOTE_OWNER
// and type VERSION_NOTE_TYPE; its description is a list of "Key=Value" texts, each ending in a
// NUL byte (the keys are those of a version-information block: CompanyName, FileDescription,
// ProductName, ProductVersion, LegalCopyright, LegalTrademarks).
//
// Use: VERSION_NOTE("CompanyName=...\0ProductName=...\0") once in one source file of the file.
#pragma once

#include <cstdint>

#define VERSION_NOTE_SECTION ".note.version-info"
#define VERSION_NOTE_OWNER "VERSION"
constexpr uint32_t VERSION_NOTE_TYPE = 1;

template <uint32_t DESCRIPTION_SIZE>
struct TVersionNote {
    uint32_t name_size;
    uint32_t description_size;
    uint32_t type;
    char name[sizeof(VERSION_NOTE_OWNER)];
    char description[(DESCRIPTION_SIZE + 3) / 4 * 4];
};

#define VERSION_NOTE(values)                                                                      \
    [[gnu::used, gnu::section(VERSION_NOTE_SECTION),                                              \
      gnu::aligned(4)]] static const TVersionNote<sizeof(values)>                                 \
        version_note_block {                                                                      \
        sizeof(VERSION_NOTE_OWNER), sizeof(values), VERSION_NOTE_TYPE, VERSION_NOTE_OWNER, values \
    }
