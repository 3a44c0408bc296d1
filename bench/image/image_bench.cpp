// Loading a large S-record file into the image store, and the CRC-16 throughput.
//
// image_bench --write-srec FILE [--shuffled] writes the benchmark file, for comparison runs
// with other tools (see compare_processes.sh); otherwise the usual Google Benchmark options.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/image/srec_text.h"
#include "image/crc16.h"
#include "image/image_loader.h"
#include "image/image_store.h"

namespace {

// Writes the whole generated text with one stream insertion and returns the path; ascending and
// shuffled files hold the same image, only the record order differs.
std::string write_file(const std::string& path, bool shuffled) {
    std::ofstream(path, std::ios::binary) << make_bench_srec_text(shuffled);
    return path;
}

// One file per order, written once per run of the program and removed at exit.
class TBenchFile {
public:
    // The process id in the name keeps two runs of the program from sharing a file, and the
    // shuffled order gets its own suffix.
    explicit TBenchFile(bool shuffled)
        : path_(std::filesystem::temp_directory_path() /
                ("image_bench_" + std::to_string(::getpid()) + (shuffled ? "_shuffled" : "") +
                 ".s19")) {
        write_file(path_.string(), shuffled);
    }
    // Runs when the function-local static is destroyed at program exit.
    ~TBenchFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }
    uintmax_t size() const { return std::filesystem::file_size(path_); }

private:
    std::filesystem::path path_;
};

void load_benchmark(benchmark::State& state, bool shuffled) {
    // Both files are written on the first call of either benchmark, outside the timed loop, and
    // every later run reuses them.
    static TBenchFile ascending(false);
    static TBenchFile random_order(true);
    const TBenchFile& file = shuffled ? random_order : ascending;
    for (auto _ : state) {
        // A failed load stops the run; the counters below are still set from the iterations that
        // completed.
        if (!load_image(file.path())) {
            state.SkipWithError("load failed");
            break;
        }
    }
    // Taken before clear_image() below, so it counts the records of the last load.
    state.counters["records"] = static_cast<double>(image_record_count());
    // Counts S-record text read, not image bytes: 79 characters per record line plus the end
    // record, times the iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    clear_image();
}

void BM_LoadAscending(benchmark::State& state) {
    load_benchmark(state, false);
}
BENCHMARK(BM_LoadAscending)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadShuffled(benchmark::State& state) {
    load_benchmark(state, true);
}
BENCHMARK(BM_LoadShuffled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crc16Of(benchmark::State& state) {
    // A fixed pattern, so the CRC input is the same on every run: byte i is i * 131 + 7 cut to 8
    // bits, e.g. i = 2 gives 269 - 256 = 13.
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    for (auto _ : state) {
        // Keeps the CRC call from being dropped as an unused result.
        benchmark::DoNotOptimize(crc16_of(data));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
// Two sizes: 256 bytes and 1 MiB (1 << 20).
BENCHMARK(BM_Crc16Of)->Arg(256)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
    // Handled before benchmark::Initialize, so the library never sees these arguments; --shuffled
    // counts only as the third argument.
    if (argc >= 3 && std::strcmp(argv[1], "--write-srec") == 0) {
        const bool shuffled = argc >= 4 && std::strcmp(argv[3], "--shuffled") == 0;
        write_file(argv[2], shuffled);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
