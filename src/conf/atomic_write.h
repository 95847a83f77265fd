// SPDX-License-Identifier: MIT
// Replacing a file's content so that a crash leaves either the old or the new text, and so
// that nobody else's link or rename can send the save to another file.
#pragma once

#include "common/unique_fd.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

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
// are followed by this code, one component at a time, and only where the kernel's
// protected-symlinks rule would let this thread follow them, whatever the sysctl says: in a
// sticky directory that others may write to, only a link owned by the thread's filesystem uid
// or by the directory's owner. nullopt (errno set) where the save would refuse (EACCES for
// such a link, EISDIR for a path that names a directory) or the path cannot be resolved.
std::optional<SaveTarget> resolveSaveTarget(const char* path);

// Narrower rules for one replace, for a caller that has read the file it replaces.
struct ReplaceRules {
    // The file the caller read: a regular file with this device and inode, or none at all.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Replace only that file: anything else found at the name, by the replace or by the write
    // in place, fails the save with ESTALE before a byte is written.
    std::optional<Identity> only;
    // The new file gets this mode, owner and group instead of the old file's, and is never
    // written in place.
    const struct stat* like = nullptr;
};

// Replaces target's file with the text that chunks make up together. A regular or missing file
// is replaced atomically: a temporary file named ".<name>.tmp-XXXXXX" in target.directory is
// written, synced, given the old mode, owner and group, renamed over the name, and the
// directory is synced. It writes in place (reserving the new length first) only where that
// can be no worse: the target is not a regular file, the directory refuses a new file or the
// rename for lack of permission, the target is a mount point, or the owner cannot be kept. Returns
// false on any failure; before the rename a failure leaves the file byte for byte as it was, and
// false after the rename means the new text is in place but not known to be durable. No step goes
// by path; every one goes through target.directory. rules narrow what may be replaced and how.
bool replaceFileAt(const SaveTarget& target, const std::vector<std::string>& chunks,
                   const ReplaceRules& rules = {});

// resolveSaveTarget, then replaceFileAt.
bool replaceFile(const char* path, const std::vector<std::string>& chunks);

}  // namespace ORVAUtils
