// Temporary file beside the target, fsync, rename: see commands/safe_file.h.
#include "commands/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/regular_file.h"

namespace {

struct TSafeFileState {
    long long write_limit = -1;
    unsigned long long next_id = 0;
};

TSafeFileState state;

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Permission bits of the existing target, or 0666 less the umask for a new file.
mode_t new_file_mode(const struct stat* existing) {
    if (existing != nullptr) {
        return existing->st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Creates a fresh temporary beside `path`; -1 when the folder refuses it.
int create_temporary(const std::string& path, std::string& temp_path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path =
            path + ".~" + std::to_string(::getpid()) + "." + std::to_string(state.next_id++);
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        size_t chunk = data.size();
        if (state.write_limit >= 0) {
            if (state.write_limit == 0) {
                return false;
            }
            chunk = std::min<size_t>(chunk, static_cast<size_t>(state.write_limit));
        }
        const ssize_t written = ::write(fd, data.data(), chunk);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        if (state.write_limit >= 0) {
            state.write_limit -= written;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

TSafeFile::TSafeFile(std::string path) : path_(std::move(path)) {}

TSafeFile::~TSafeFile() {
    discard();
}

bool TSafeFile::open() {
    discard();
    failed_ = false;
    target_path_ = path_;
    if (!resolve_links(target_path_)) {
        return false;
    }
    struct stat info {};
    const bool exists = ::lstat(target_path_.c_str(), &info) == 0;
    // Only a regular file is replaced: a device, a FIFO or a folder under the name stays as it is.
    if (exists && (!S_ISREG(info.st_mode) || ::access(target_path_.c_str(), W_OK) != 0)) {
        return false;
    }
    fd_ = create_temporary(target_path_, temp_path_);
    if (fd_ < 0) {
        temp_path_.clear();
        return false;
    }
    // Without the right to give the file away, keep at least its group.
    [[maybe_unused]] const bool owned = !exists || ::fchown(fd_, info.st_uid, info.st_gid) == 0 ||
                                        ::fchown(fd_, static_cast<uid_t>(-1), info.st_gid) == 0;
    if (::fchmod(fd_, new_file_mode(exists ? &info : nullptr)) != 0) {
        discard();
        return false;
    }
    return true;
}

bool TSafeFile::write(std::string_view data) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    failed_ = !write_all(fd_, data);
    return !failed_;
}

bool TSafeFile::commit() {
    if (fd_ < 0 || failed_ || ::fsync(fd_) != 0) {
        discard();
        return false;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || !replaceable(target_path_) ||
        ::rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
        discard();
        return false;
    }
    temp_path_.clear();
    // The rename itself reaches the disk with the folder's entry.
    const int dir = ::open(folder_of(target_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void TSafeFile::discard() {
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

void safe_file_set_write_limit(long long limit) {
    state.write_limit = limit;
}
