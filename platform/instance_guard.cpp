#include "platform/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace {

constexpr char ACTIVATE_MESSAGE[] = "ACTIVATE\n";
constexpr std::size_t MAX_NAME = 200;
constexpr std::size_t GUARD_HASH_SUFFIX = 17;  // "-" and 16 hexadecimal digits
constexpr std::size_t MAX_PENDING = 16;
// A starting copy may still be setting up its socket; the second copy retries for a moment.
constexpr int CONNECT_TRIES = 20;
constexpr uint64_t CONNECT_RETRY_US = 10'000;
// Tries to take a lock whose file a leaving copy removed at the same moment.
constexpr int LOCK_TRIES = 5;

bool safe_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// A private folder of ours: a real directory (not a link), owned by us, closed to others.
bool private_dir(const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

std::string socket_path_for(const std::string& dir, const std::string& file) {
    const std::size_t limit = sizeof(sockaddr_un{}.sun_path) - 1;
    std::string path = dir + "/" + file + ".sock";
    if (path.size() > limit) {
        path = dir + "/g-" + guard_name_hash(file) + ".sock";
    }
    return path.size() > limit ? std::string() : path;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

int listen_on(const std::string& path) {
    sockaddr_un address{};
    if (!fill_address(path, address)) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    ::unlink(path.c_str());  // left by a copy that died; we hold the lock, so it is no one's
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool try_send_activation(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    sent = sent && ::send(fd, ACTIVATE_MESSAGE, sizeof ACTIVATE_MESSAGE - 1, MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(sizeof ACTIVATE_MESSAGE - 1);
    ::close(fd);
    return sent;
}

void send_activation(const std::string& path) {
    sockaddr_un address{};
    if (!fill_address(path, address)) {
        return;
    }
    for (int i = 0; i < CONNECT_TRIES; ++i) {
        if (try_send_activation(address)) {
            return;
        }
        clock_sleep_us(CONNECT_RETRY_US);
    }
}

enum class TLockOutcome { HELD, BUSY, REPLACED, FAILED };

struct TLockAttempt {
    TLockOutcome outcome;
    int fd = -1;
};

// Locks the file at path. The holder removes the file when it lets go, so a lock taken on a file
// that has meanwhile been removed or replaced is worthless: REPLACED asks for another try.
TLockAttempt try_lock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return {TLockOutcome::FAILED};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return {busy ? TLockOutcome::BUSY : TLockOutcome::FAILED};
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        return {TLockOutcome::REPLACED};
    }
    return {TLockOutcome::HELD, fd};
}

bool same_user(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::getuid();
}

}  // namespace

std::string guard_name_hash(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::string guard_runtime_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && private_dir(xdg)) {
        return xdg;
    }
    // Another user may have made the folder in /tmp first: then the user's own cache folder,
    // which nobody else can create, serves instead. Every copy walks the same list, so copies of
    // one user always meet in the same folder.
    const std::string user = std::to_string(::getuid());
    std::vector<std::string> candidates = {"/tmp/vantrel-" + user};
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        const std::string cache = std::string(home) + "/.cache";
        ::mkdir(cache.c_str(), 0700);
        candidates.push_back(cache + "/vantrel-" + user);
    }
    for (const std::string& dir : candidates) {
        ::mkdir(dir.c_str(), 0700);
        if (private_dir(dir)) {
            return dir;
        }
    }
    return std::string();
}

std::string guard_file_name(const std::string& guard_name) {
    std::string name;
    for (char c : guard_name) {
        name += (c == '/' || c == '\\') ? 'K' : safe_char(c) ? c : '_';
    }
    if (name.find_first_not_of('.') == std::string::npos) {
        name.insert(0, "_");
    }
    // Replacing characters or cutting the name can make two names read alike: the hash of the
    // name as given keeps them apart.
    if (name != guard_name || name.size() > MAX_NAME) {
        name = name.substr(0, MAX_NAME - GUARD_HASH_SUFFIX) + "-" + guard_name_hash(guard_name);
    }
    return name;
}

TInstanceGuard::~TInstanceGuard() {
    release();
}

TGuardResult TInstanceGuard::acquire(const std::string& guard_name) {
    release();
    const std::string dir = guard_runtime_dir();
    if (dir.empty()) {
        return TGuardResult::UNGUARDED;
    }
    const std::string file = guard_file_name(guard_name);
    const std::string lock_path = dir + "/" + file;
    const std::string socket_path = socket_path_for(dir, file);
    for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
        const TLockAttempt result = try_lock(lock_path);
        if (result.outcome == TLockOutcome::HELD) {
            lock_fd_ = result.fd;
            lock_path_ = lock_path;
            socket_path_ = socket_path;
            listen_fd_ = listen_on(socket_path_);
            return TGuardResult::FIRST;
        }
        if (result.outcome == TLockOutcome::BUSY) {
            send_activation(socket_path);
            return TGuardResult::OTHER_RUNNING;
        }
        if (result.outcome == TLockOutcome::FAILED) {
            break;
        }
    }
    return TGuardResult::UNGUARDED;
}

void TInstanceGuard::set_activation_handler(std::function<void()> handler) {
    handler_ = std::move(handler);
}

int TInstanceGuard::poll() {
    if (listen_fd_ < 0) {
        return 0;
    }
    accept_requests();
    return handle_requests();
}

// Takes every waiting connection from a process of the same user; the oldest are dropped when
// too many wait.
void TInstanceGuard::accept_requests() {
    for (int fd;
         (fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        if (!same_user(fd)) {
            ::close(fd);
            continue;
        }
        if (pending_.size() >= MAX_PENDING) {
            ::close(pending_.front());
            pending_.erase(pending_.begin());
        }
        pending_.push_back(fd);
    }
}

// Reads each connection that has spoken: an activation request calls the handler. Connections
// that have not spoken yet wait for the next poll.
int TInstanceGuard::handle_requests() {
    int handled = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
        char buffer[sizeof ACTIVATE_MESSAGE] = {};
        const ssize_t n = ::recv(*it, buffer, sizeof buffer - 1, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            ++it;
            continue;
        }
        if (n > 0 && std::strncmp(buffer, ACTIVATE_MESSAGE, sizeof ACTIVATE_MESSAGE - 1) == 0) {
            ++handled;
            if (handler_) {
                handler_();
            }
        }
        ::close(*it);
        it = pending_.erase(it);
    }
    return handled;
}

void TInstanceGuard::release() {
    for (int fd : pending_) {
        ::close(fd);
    }
    pending_.clear();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
        listen_fd_ = -1;
    }
    if (lock_fd_ >= 0) {
        ::unlink(lock_path_.c_str());  // while still locked: a copy starting now sees it gone
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    lock_path_.clear();
    socket_path_.clear();
}
