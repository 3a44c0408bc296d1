// Single running copy of a program, and activation of that copy by a second one.
//
// A guard name (for example "KoptKtoolsKvantrel.RUN", built from the program path) names two
// objects in the user's runtime folder ($XDG_RUNTIME_DIR, else /tmp/vantrel-<uid>, else
// $HOME/.cache/vantrel-<uid>; the first that is a folder of the user's own with no access for
// group or others, created so when missing; one made by another user is passed over): a lock file held with flock() for the life of the guard, and a local
// (AF_UNIX) socket on which the running copy hears activation requests.
//
// Contract:
// - acquire(name): FIRST when this copy now holds the guard (it listens for activations);
//   OTHER_RUNNING when another process holds a guard of that name: this copy has then sent it an
//   activation request (best effort) and should end at once with exit code 0; UNGUARDED when the
//   guard could not be set up (no usable runtime folder, ...): run as if no other copy ran.
// - The name is made safe as a file name inside the runtime folder: "/" counts like "\" and
//   becomes "K"; other characters that are not letters, digits, ".", "_" or "-" become "_";
//   a name that is empty or all dots gets a leading "_". It is never a path. A name changed by
//   these rules, or longer than 200 characters, is cut and followed by "-" and the hash of the
//   name as given, so names that differ never share a guard.
// - poll() never blocks: it takes pending requests and calls the activation handler once per
//   request from a process of the same user; it returns how many it handled. The shell calls it
//   when it processes events. No threads.
// - release() (also the destructor) removes the socket and the lock file and lets go of the lock.
// - Guards of different names are independent; two guard objects of one process with the same
//   name exclude each other like two processes do.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class TGuardResult { FIRST, OTHER_RUNNING, UNGUARDED };

class TInstanceGuard {
public:
    TInstanceGuard() = default;
    ~TInstanceGuard();
    TInstanceGuard(const TInstanceGuard&) = delete;
    TInstanceGuard& operator=(const TInstanceGuard&) = delete;

    TGuardResult acquire(const std::string& guard_name);
    void set_activation_handler(std::function<void()> handler);
    int poll();
    void release();

    bool held() const { return lock_fd_ >= 0; }

private:
    void accept_requests();
    int handle_requests();

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::vector<int> pending_;
    std::string lock_path_;
    std::string socket_path_;
    std::function<void()> handler_;
};

// The runtime folder used for guards (created when needed); empty when none is usable.
std::string guard_runtime_dir();
// The file-safe form of a guard name (see the contract above).
std::string guard_file_name(const std::string& guard_name);
// 16 lower-case hexadecimal digits of a 64-bit FNV-1a hash of `text`.
std::string guard_name_hash(const std::string& text);
