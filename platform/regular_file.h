// Opening and replacing files on a machine shared with other users, where a name may be a
// symbolic link, a FIFO or a device node that someone else put there.
//
// Contract:
// - resolve_links(path) follows symbolic links in the last component of `path` (relative link
//   texts are taken from the link's folder) to the name they lead to, which need not exist; false
//   for a loop (more than 40 links) or a link that cannot be read. Folders on the way are left to
//   the system.
// - open_regular(path, flags, mode) opens `path` (O_CLOEXEC and O_NONBLOCK added, so a FIFO never
//   blocks the open) and answers the descriptor only when it is a regular file. Anything else
//   there is not opened at all when it stands there before the call (a device's open may act),
//   or closed at once; then -1 with errno NOT_REGULAR_FILE_ERRNO. Other failures: -1 with open()'s
//   errno.
// - replaceable(path): nothing stands under the name, or a regular file does, so renaming a new
//   file over it loses no device, FIFO or folder.
// - No exception leaves these calls; no state.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <string>

// The errno open_regular leaves for something that is not a regular file (one open() itself
// never gives for a file).
constexpr int NOT_REGULAR_FILE_ERRNO = EMEDIUMTYPE;

bool resolve_links(std::string& path);
int open_regular(const std::string& path, int flags, mode_t mode = 0);
bool replaceable(const std::string& path);
