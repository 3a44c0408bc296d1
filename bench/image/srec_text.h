// The benchmark image: 4 MiB of data as S3 records of 32 bytes each (131 072 records, about
// 10.7 MB of text), in ascending address order or shuffled, with valid checksums so that peer
// tools accept the same file.
#pragma once

#include <cstdint>
#include <string>

constexpr unsigned BENCH_RECORD_BYTES = 32;
constexpr unsigned BENCH_RECORDS = (4u << 20) / BENCH_RECORD_BYTES;

// `bytes` of data from address 0 (a multiple of BENCH_RECORD_BYTES); by default the 4 MiB above.
std::string make_bench_srec_text(bool shuffled,
                                 uint32_t bytes = BENCH_RECORDS * BENCH_RECORD_BYTES);
