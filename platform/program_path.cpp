/*
 * Answers the executable's path from /proc/self/exe unless a non-empty override is set, and
 * derives the folder from whichever path that gives.
 */
#include "platform/program_path.h"

#include <unistd.h>
#include <climits>

namespace {

struct TProgramPathState {
    std::string override_path;
};

TProgramPathState& state() {
    static TProgramPathState instance;
    return instance;
}

std::string real_program_path() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator, and a result that fills the buffer may be cut short, so it
    // counts as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string program_path() {
    if (!state().override_path.empty()) {
        return state().override_path;
    }
    return real_program_path();
}

std::string program_dir() {
    const std::string path = program_path();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // "/usr/bin/tool" gives "/usr/bin", "/tool" gives "/", and a path without a slash (the empty
    // one included) gives "".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void program_path_override(const std::string& path) {
    state().override_path = path;
}
