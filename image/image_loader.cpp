#include "image/image_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/image_store.h"
#include "image/scramble.h"
#include "image/srecord.h"
#include "shell/output.h"
#include "shell/text.h"

namespace {

constexpr uint32_t NO_RUN = 0xFFFFFFFF;
// A chunk small enough to stay in the cache between the read that fills it and the scan of its
// lines.
constexpr size_t READ_CHUNK = 256 << 10;
// The decoder never looks past the data pairs that a count of 0xFF announces (column 516), so
// the rest of a longer line is dropped unread instead of held in memory.
constexpr size_t LINE_KEEP = 1024;
// Esc is looked for once every so many lines: a look costs a pass through the front-end's
// events, and lines take well under a microsecond each.
constexpr unsigned ABORT_POLL_LINES = 64;

// Module state: the largest read, lowered by tests and the fuzz target to cross chunk boundaries.
struct TLoaderSettings {
    size_t read_chunk = READ_CHUNK;
};
TLoaderSettings settings;

struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// Delivers the lines of a file, plain or scrambled, without their line ends.
class TLineReader {
public:
    // The buffer holds the whole file when it is smaller than a read chunk (the +1 lets the
    // first read see the end), so a short file costs no more memory than its own size.
    TLineReader(TFile file, bool scrambled, size_t file_size)
        : file_(std::move(file)),
          scrambled_(scrambled),
          size_(std::min(settings.read_chunk, file_size + 1)),
          buffer_(std::make_unique_for_overwrite<uint8_t[]>(size_)) {}

    bool next_line(std::span<const uint8_t>& line);
    bool failed() const { return std::ferror(file_.get()) != 0; }

private:
    bool refill();
    void keep(const uint8_t* from, size_t n);

    TFile file_;
    bool scrambled_;
    TScrambler scrambler_;
    size_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    std::vector<uint8_t> carry_;  // start of a line that crosses a chunk boundary
    bool carrying_ = false;
    bool text_ended_ = false;
};

// Reads the next chunk; in scrambled mode it is unscrambled in place and its carriage returns
// are dropped. A plain text ends at its first Ctrl-Z, as every text file of the program does.
// False at the end of the text or on a read error.
bool TLineReader::refill() {
    if (text_ended_) {
        return false;
    }
    const size_t got = std::fread(buffer_.get(), 1, size_, file_.get());
    pos_ = 0;
    end_ = got;
    if (!scrambled_) {
        const auto* mark = static_cast<const uint8_t*>(std::memchr(buffer_.get(), 0x1A, got));
        if (mark != nullptr) {
            end_ = static_cast<size_t>(mark - buffer_.get());
            text_ended_ = true;
        }
    } else {
        end_ = 0;
        for (size_t i = 0; i < got; ++i) {
            const uint8_t plain = scrambler_.decode(buffer_[i]);
            if (plain != '\r') {
                buffer_[end_++] = plain;
            }
        }
    }
    return got > 0 && (end_ > 0 || !text_ended_);
}

void TLineReader::keep(const uint8_t* from, size_t n) {
    const size_t room = LINE_KEEP - std::min(LINE_KEEP, carry_.size());
    carry_.insert(carry_.end(), from, from + std::min(n, room));
    carrying_ = true;
}

bool TLineReader::next_line(std::span<const uint8_t>& line) {
    carry_.clear();
    carrying_ = false;
    for (;;) {
        const uint8_t* start = buffer_.get() + pos_;
        const size_t available = end_ - pos_;
        const auto* lf = static_cast<const uint8_t*>(std::memchr(start, '\n', available));
        if (lf != nullptr) {
            const size_t n = static_cast<size_t>(lf - start);
            pos_ += n + 1;
            if (carrying_) {
                keep(start, n);
                line = carry_;
            } else {
                line = std::span(start, n);
            }
            break;
        }
        keep(start, available);
        pos_ = end_;
        if (!refill()) {
            if (carry_.empty()) {
                return false;
            }
            line = carry_;
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line = line.first(line.size() - 1);
    }
    return true;
}

// Loader state: the run being gathered and the error flag.
struct TLoader {
    uint8_t run[MAX_OBJECT_RECORD] = {};
    size_t run_length = 0;
    uint32_t current_address = 0;
    uint32_t continuation = NO_RUN;
    bool error = false;
};

void store_pending_run(TLoader& loader) {
    if (loader.run_length > 0) {
        const auto address =
            static_cast<int32_t>(loader.continuation - static_cast<uint32_t>(loader.run_length));
        if (!PUT_OBJECT_RECORD(address, std::span(loader.run, loader.run_length))) {
            loader.error = true;
        }
    }
    loader.run_length = 0;
    loader.continuation = NO_RUN;
}

// The run builder for a record's bytes: a full run or a gap in the addresses starts a new run.
void add_bytes(TLoader& loader, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        if (loader.run_length == MAX_OBJECT_RECORD ||
            loader.current_address != loader.continuation) {
            store_pending_run(loader);
        }
        if (loader.error) {
            return;
        }
        const size_t take = std::min(n, MAX_OBJECT_RECORD - loader.run_length);
        std::memcpy(loader.run + loader.run_length, bytes, take);
        loader.run_length += take;
        loader.current_address += static_cast<uint32_t>(take);
        loader.continuation = loader.current_address;
        bytes += take;
        n -= take;
    }
}

void load_line(TLoader& loader, std::span<const uint8_t> line) {
    TSrecordHeader header;
    const TSrecordKind kind = decode_srecord_header(line, header);
    if (kind == TSrecordKind::OTHER) {
        return;
    }
    uint8_t data[SRECORD_MAX_DATA];
    if (kind == TSrecordKind::MALFORMED || !decode_srecord_data(line, header, data)) {
        loader.error = true;
        return;
    }
    loader.current_address = header.address;
    add_bytes(loader, data, header.data_count);
}

bool cancelled_by_user(unsigned line_number) {
    return line_number % ABORT_POLL_LINES == 0 && poll_abort() &&
           take_abort_key() == ABORT_KEY_ESCAPE;
}

// Reads every line; false on a malformed file, a read error or a cancel.
bool read_all_lines(TLineReader& reader) {
    TLoader loader;
    std::span<const uint8_t> line;
    for (unsigned n = 0; reader.next_line(line); ++n) {
        load_line(loader, line);
        if (loader.error || cancelled_by_user(n)) {
            return false;
        }
    }
    store_pending_run(loader);
    return !loader.error && !reader.failed();
}

TFile open_image_file(const std::string& file_name, bool scrambled) {
    TFile file(std::fopen(native_path(file_name).c_str(), "rb"));
    if (file && scrambled) {
        uint8_t header[SCRAMBLE_HEADER_SIZE];
        if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) {
            file.reset();
        }
    }
    return file;
}

// The file's size for sizing the read buffer; anything but a regular file gets a full chunk.
size_t file_size(std::FILE* file) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return READ_CHUNK;
    }
    return static_cast<size_t>(info.st_size);
}

// Room for the largest image the file could hold, so the store never grows while loading: a data
// record line has at least 12 characters, and every data byte takes two. Only an estimate, so a
// refusal is no failure.
void reserve_for(size_t size) {
    image_reserve(size / 12 + 1, size / 2 + 1);
}

bool load(const std::string& file_name, bool scrambled) {
    clear_image();
    if (!file_exists_plain(file_name)) {
        return false;
    }
    TFile file = open_image_file(file_name, scrambled);
    if (!file) {
        return false;
    }
    const size_t size = file_size(file.get());
    TLineReader reader(std::move(file), scrambled, size);
    bool loaded = false;
    try {
        reserve_for(size);
        loaded = read_all_lines(reader);
        if (loaded) {
            image_rewind();  // orders the records now, while a lack of memory can fail the load
        }
    } catch (const std::bad_alloc&) {
        loaded = false;
    } catch (...) {
        clear_image();
        throw;
    }
    if (!loaded) {
        clear_image();
        return false;
    }
    image_first_record();
    return true;
}

}  // namespace

bool load_image(const std::string& file_name) {
    return load(file_name, false);
}

bool load_scrambled_image(const std::string& file_name) {
    return load(file_name, true);
}

void set_image_read_chunk(size_t bytes) {
    settings.read_chunk = bytes == 0 ? READ_CHUNK : std::min(bytes, READ_CHUNK);
}
