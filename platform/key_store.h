// A per-user key store in the place of the Windows registry's HKEY_CURRENT_USER: keys (paths such
// as "Software\Quorlan\Parallel Port") holding named integer values, shared by every program of
// the user that reads the same file.
//
// The file: the one named by the environment variable VANTREL_KEY_STORE when it is set and not
// empty, otherwise "$XDG_CONFIG_HOME/quorlan/registry.ini" (XDG_CONFIG_HOME defaulting to
// "$HOME/.config"). It is an INI file: one section per key, named as the key, and one line per
// value in the form of a registry export, name=dword:0000XXXX (eight hex digits).
//
// Contract:
// - key_store_read_integer answers nothing when the file, the key or the value is missing, when
//   the value is not a dword (the wrong type), or when the file cannot be read or is corrupt
//   (larger than INI_MAX_FILE_BYTES); it never fails otherwise, whatever the file holds.
// - key_store_write_integer creates the folder, the file and the key when missing, keeps every
//   other line of the file, and replaces the file atomically (through a symbolic link, beside the
//   file it leads to). The read-modify-write holds an exclusive lock on "<file>.lock" beside the
//   file, so programs writing the same store at once never lose each other's values; a writer
//   waits at most 5 s for it. It answers false when the file cannot be read or written, is not a
//   regular file, or the lock cannot be had (nothing is changed then).
// - The variables naming the file are ignored in a process running with privileges the caller
//   does not have (secure_getenv).
// - Stateless: every call reads the file afresh, so values written by other programs are seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

constexpr const char* KEY_STORE_ENV = "VANTREL_KEY_STORE";

std::string key_store_path();
std::optional<uint32_t> key_store_read_integer(const std::string& key, const std::string& name);
bool key_store_write_integer(const std::string& key, const std::string& name, uint32_t value);
