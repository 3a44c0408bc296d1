// The scrambled form of S-record files used for interface firmware updates: a 50-byte header
// that the reader skips, then the text with every byte chained to the one before it.
//
// Each raw byte r gives the plain byte p = (r XOR chain) + key (mod 256); then chain := r and
// key := key + SCRAMBLE_KEY_STEP (mod 256). The writer applies the inverse, so any text written
// with TScrambler::encode reads back unchanged with TScrambler::decode.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SCRAMBLE_HEADER_SIZE = 50;
constexpr uint8_t SCRAMBLE_INITIAL_CHAIN = 0x5C;
constexpr uint8_t SCRAMBLE_INITIAL_KEY = 0xA7;
constexpr uint8_t SCRAMBLE_KEY_STEP = 0x3D;

struct TScrambler {
    uint8_t chain = SCRAMBLE_INITIAL_CHAIN;
    uint8_t key = SCRAMBLE_INITIAL_KEY;

    uint8_t decode(uint8_t raw) {
        const auto plain = static_cast<uint8_t>((raw ^ chain) + key);
        advance(raw);
        return plain;
    }
    uint8_t encode(uint8_t plain) {
        const auto raw = static_cast<uint8_t>(static_cast<uint8_t>(plain - key) ^ chain);
        advance(raw);
        return raw;
    }

private:
    void advance(uint8_t raw) {
        chain = raw;
        key = static_cast<uint8_t>(key + SCRAMBLE_KEY_STEP);
    }
};
