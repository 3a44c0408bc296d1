// Turns a plain S-record text into the scrambled form that load_scrambled_image reads
// (image/scramble.h): a 50-byte header, then every byte of the text scrambled in order.
//
// Contract: the text must hold at least one data record and no malformed record (checked with
// the same decoder the loader uses), so a file that the programmer would refuse is never made.
// On failure `error` says why, naming the 1-based line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

bool scramble_srecord_text(std::span<const uint8_t> plain, std::vector<uint8_t>& scrambled,
                           std::string& error);
