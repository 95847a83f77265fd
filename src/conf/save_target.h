// SPDX-License-Identifier: MIT
// Where a save writes: the path resolved to an open directory and one name in it, so that no
// later step goes by path. Symbolic links are followed one component at a time.
#pragma once

#include "common/unique_fd.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace ORVAUtils {

// The file a save replaces: a name in one open directory. Once resolved, every step of the
// save acts through `directory`, so renaming or swapping a directory on the way cannot move it.
struct SaveTarget {
    UniqueFd directory;  // read-only where the directory may be read (fsync, flock), else O_PATH
    std::string name;    // one path component, never "", "." or ".."
    // name is a link that the kernel itself must follow (/proc/self/fd/1 and its kin): the
    // file behind it is written in place, never replaced.
    bool throughProcLink = false;
};

// Resolves path as a save does and opens the target's directory. Symbolic links on the way
// are followed by this code, one component at a time, and only those that trustedInDirectory
// allows. nullopt (errno set) where the save would refuse (EACCES for a link it does not
// allow, EISDIR for a path that names a directory) or the path cannot be resolved.
std::optional<SaveTarget> resolveSaveTarget(const char* path);

// The kernel's protected-symlinks, -fifos and -regular rules, applied whatever the sysctls
// say: in a sticky directory that others may write to, a link, FIFO or regular file is to be
// trusted only when it belongs to the thread's filesystem uid or to the directory's owner.
bool trustedInDirectory(int directory, const struct stat& file);

}  // namespace ORVAUtils
