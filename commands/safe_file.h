// Writing a file whole or not at all: the data goes to a temporary file beside the target, is
// flushed to disk and renamed over the target, so the target always holds either its old content
// or the complete new one.
//
// Contract:
// - TSafeFile(path) does no I/O; `path` is a name the system can open (see native_path).
// - open() follows symbolic links to the file they lead to (the target), which may not exist yet,
//   and creates the temporary file in the target's folder; commit() then replaces the target and
//   the links stay links. It fails when the folder cannot be written, when the target exists and
//   may not be written (a read-only file is not replaced), when it is not a regular file (a
//   device, a FIFO, a folder: never renamed over nor written into) or when the links loop.
// - write() appends; after the first failure every later write fails too (short writes, a full
//   disk, the test limit below).
// - commit() flushes the data to disk, closes and renames the temporary over the target; false
//   when any write or step failed, and then the temporary is removed and the target is untouched.
// - discard() (and the destructor of a file not committed) closes and removes the temporary.
// - The new file gets the old file's permission bits, owner and group (as far as the process may
//   give them), or 0666 less the umask when it is new.
// - safe_file_set_write_limit(n): tests only; writes fail once n bytes went to any temporary file
//   of this process (-1 = no limit, the start state).
// - Single thread; no exception leaves these calls.
#pragma once

#include <string>
#include <string_view>

class TSafeFile {
public:
    explicit TSafeFile(std::string path);
    ~TSafeFile();
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;

    bool open();
    bool write(std::string_view data);
    bool commit();
    void discard();

    const std::string& temporary_path() const { return temp_path_; }
    // The file open() found behind the links, valid after open().
    const std::string& target_path() const { return target_path_; }

private:
    std::string path_;
    std::string target_path_;
    std::string temp_path_;
    int fd_ = -1;
    bool failed_ = false;
};

void safe_file_set_write_limit(long long limit);
