// A stand-in for libFuzzer's driver, so every fuzz target also builds with g++ as a plain program
// that the test suite runs: each file of a seed folder goes through LLVMFuzzerTestOneInput, then
// deterministic mutations of them (bit flips, truncations, splices, byte insertions, repeated
// chunks) from a fixed seed, until a time or input count is reached.
//
// Usage: replay_<target> <seed folder> [seconds] [max inputs]
// Exit 0 when every input ran; a fault in the target ends the process through the sanitizers or
// the trap, after the input at fault has been written to crash-replay-<pid> in the current folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// Each target defines this entry point; the driver only calls it, once per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using TInput = std::vector<uint8_t>;

// Mutated inputs are cut to 64 KiB at the end of TMutator::next; seed files are run at whatever
// size they have.
constexpr size_t MAX_INPUT = 64 * 1024;
// A fixed seed makes the sequence of mutated inputs the same on every run over the same seed
// folder; only how far along it gets depends on the time and count limits.
constexpr uint32_t MUTATION_SEED = 0x5eed1234;

// The input being run, kept where a crash handler can write it out.
struct TReplayState {
    // Null whenever no input is running, so a fault outside run_one writes no file.
    const TInput* current = nullptr;
};
TReplayState state;

// Writes the raw bytes of the running input, then clears the pointer, so a second fatal path after
// the first (a sanitizer callback, then a signal) does not rewrite the file. A failed open or
// short write is ignored.
void save_current_input() {
    if (state.current == nullptr) {
        return;
    }
    char name[64];
    std::snprintf(name, sizeof name, "crash-replay-%d", static_cast<int>(::getpid()));
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    const ssize_t ignored = ::write(fd, state.current->data(), state.current->size());
    static_cast<void>(ignored);
    ::close(fd);
    state.current = nullptr;
}

// Restores the default action and raises the signal again, so the process still ends with the
// signal it got once the input is saved.
void on_fatal_signal(int signal) {
    save_current_input();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void install_crash_handlers() {
    // SIGABRT covers the targets' std::abort calls; the others cover memory faults and traps.
    for (const int signal : {SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE}) {
        std::signal(signal, on_fatal_signal);
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer can end the process after its report without raising these signals, so its
    // death callback saves the input as well.
    __sanitizer_set_death_callback(save_current_input);
#endif
}

// The pointer is set only for the length of the call, so it always refers to an input that is
// still alive.
void run_one(const TInput& input) {
    state.current = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    state.current = nullptr;
}

std::vector<TInput> read_seeds(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // Errors from the folder iterator are ignored: a missing or unreadable folder yields only the
    // empty seed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Sorting gives the seeds a fixed order whatever order the file system lists them in.
    std::sort(files.begin(), files.end());
    // An empty input always comes first, so the list is never empty and TMutator::pick always has
    // a seed to return.
    std::vector<TInput> seeds{TInput{}};
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

class TMutator {
public:
    explicit TMutator(const std::vector<TInput>& seeds) : seeds_(seeds) {}

    TInput next() {
        TInput input = pick();
        // One to four mutations are stacked on a copy of the picked seed.
        const unsigned count = 1 + below(4);
        for (unsigned i = 0; i < count; ++i) {
            mutate(input);
        }
        if (input.size() > MAX_INPUT) {
            input.resize(MAX_INPUT);
        }
        return input;
    }

private:
    size_t below(size_t n) {
        // Gives a value in 0..n-1; for n of 0 it returns 0 instead of building a distribution with
        // an upper bound below its lower one.
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_);
    }
    const TInput& pick() { return seeds_[below(seeds_.size())]; }

    void mutate(TInput& input) {
        switch (below(6)) {
            case 0:
                flip_bit(input);
                break;
            case 1:
                // Truncates to a length from 0 up to the current size, so the input may come out
                // empty or unchanged.
                input.resize(below(input.size() + 1));
                break;
            case 2:
                splice(input);
                break;
            case 3:
                insert_bytes(input);
                break;
            case 4:
                repeat_chunk(input);
                break;
            default:
                overwrite_byte(input);
                break;
        }
    }
    void flip_bit(TInput& input) {
        if (!input.empty()) {
            input[below(input.size())] ^= static_cast<uint8_t>(1u << below(8));
        }
    }
    void overwrite_byte(TInput& input) {
        static constexpr uint8_t INTERESTING[] = {0,    '\n', '\r', 0x1A, 0x7F, 0x80,
                                                  0xFF, '0',  '9',  'F',  'S',  '='};
        if (!input.empty()) {
            input[below(input.size())] = INTERESTING[below(std::size(INTERESTING))];
        }
    }
    void splice(TInput& input) {
        const TInput& other = pick();
        // Keeps a prefix of this input and appends a suffix of a random seed: with 10 bytes, keep
        // 4, another seed of 6 bytes and from 2, the result is 4 + 4 = 8 bytes.
        const size_t keep = below(input.size() + 1);
        const size_t from = below(other.size() + 1);
        input.resize(keep);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
    }
    void insert_bytes(TInput& input) {
        const size_t at = below(input.size() + 1);
        TInput bytes(1 + below(8));
        for (auto& byte : bytes) {
            byte = static_cast<uint8_t>(below(256));
        }
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    }
    // Repeats a stretch of the input many times: long lines, long files, many records.
    void repeat_chunk(TInput& input) {
        if (input.empty()) {
            return;
        }
        const size_t from = below(input.size());
        // The chunk always lies inside the input: with 10 bytes and from 7, length is 1 to 3.
        const size_t length = 1 + below(std::min<size_t>(input.size() - from, 64));
        const TInput chunk(input.begin() + static_cast<std::ptrdiff_t>(from),
                           input.begin() + static_cast<std::ptrdiff_t>(from + length));
        const size_t times = 1 + below(256);
        // Stops once the size reaches MAX_INPUT; the last insertion can pass it by up to 63 bytes,
        // which next then cuts off.
        for (size_t i = 0; i < times && input.size() < MAX_INPUT; ++i) {
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(from), chunk.begin(),
                         chunk.end());
        }
    }

    // Refers to the caller's seeds, which must outlive the mutator; main's vector does.
    const std::vector<TInput>& seeds_;
    std::mt19937 random_{MUTATION_SEED};
};

long argument(int argc, char** argv, int index, long fallback) {
    // No error check: text that is not a number reads as 0, so a time limit of 0 runs the seeds
    // and no mutations.
    return argc > index ? std::strtol(argv[index], nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seed folder> [seconds] [max inputs]\n", argv[0]);
        return 2;
    }
    install_crash_handlers();
    const std::vector<TInput> seeds = read_seeds(argv[1]);
    const auto limit =
        std::chrono::duration<double>(static_cast<double>(argument(argc, argv, 2, 2)));
    const long max_inputs = argument(argc, argv, 3, 100000);
    const auto start = std::chrono::steady_clock::now();
    // Every seed runs before any limit is checked.
    for (const TInput& seed : seeds) {
        run_one(seed);
    }
    TMutator mutator(seeds);
    // Counted runs include the seeds, so a max inputs value no higher than the seed count runs no
    // mutations.
    long runs = static_cast<long>(seeds.size());
    while (runs < max_inputs && std::chrono::steady_clock::now() - start < limit) {
        run_one(mutator.next());
        ++runs;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The count of seeds leaves out the empty input that read_seeds adds.
    std::printf("%ld inputs (%zu seeds) in %.2f s\n", runs, seeds.size() - 1, took.count());
    return 0;
}
