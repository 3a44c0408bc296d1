// Links followed by hand, regular files required: see platform/regular_file.h.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MAX_LINK_HOPS = 40;

// The folder against which relative link text is resolved: "a/b" gives "a", "b" gives ".", and
// "/b" gives "/".
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool resolve_links(std::string& path) {
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        // Stops at the first name that is not a link, including one that does not exist (lstat
        // fails), and answers true with that name.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        // A length that fills the buffer may be cut off, so the call fails rather than follow a
        // truncated target.
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            return false;
        }
        target.resize(static_cast<size_t>(length));
        path = target.front() == '/' ? target : folder_of(path) + "/" + target;
    }
    return false;
}

int open_regular(const std::string& path, int flags, mode_t mode) {
    struct stat info {};
    // stat first, so a FIFO or device already there is never opened; the fstat after open catches
    // anything put there in between.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        errno = NOT_REGULAR_FILE_ERRNO;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = NOT_REGULAR_FILE_ERRNO;
        return -1;
    }
    return fd;
}

bool replaceable(const std::string& path) {
    struct stat info {};
    // An lstat failure other than ENOENT, such as EACCES, answers false.
    return ::lstat(path.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}
