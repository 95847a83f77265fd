// SPDX-License-Identifier: MIT
// An exclusive lock that serialises orvaconf's load-edit-save cycles on one file, which only
// a process that may write the file can hold.
//
// A save replaces a file by renaming a new one over it, so a lock on the file itself would be
// held on an inode that is no longer the file; and flock(2) needs only a read descriptor, so
// any reader of a locked file or directory could hold every edit back. The lock is therefore
// flock(2) on a lock file beside FILE, ".NAME.lock", that grants no one but its owner any
// read access and grants write access exactly as FILE does: its owner and group are FILE's,
// its mode FILE's write bits. Who may open it may write FILE. It is made by the first edit
// and stays. A lock file that another user planted (not owned by FILE's owner or this
// process), or that grants more than FILE does and cannot be narrowed, is refused.
//
// Where no file can be made in the directory (an edit that then writes FILE in place), FILE
// itself is locked, opened for writing; a reader of FILE can then delay the edit up to the
// wait. The directory is resolved exactly as the library's writer resolves it (the same links
// followed, under the same rule), and the edit then reads and replaces the file through that
// directory's descriptor: a path component swapped meanwhile moves nothing.
#pragma once

#include "common/unique_fd.h"
#include "conf/atomic_write.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace orvaconf {

class EditLock {
public:
    enum class Result { kHeld, kTimedOut, kNotRegular, kUnsafeLockFile, kFailed };

    // Waits up to waitSeconds for the lock on path's final target. kTimedOut when another
    // process held it the whole time; kNotRegular, before any lock, for a target that is no
    // regular file (fileStatus() tells what it is); kUnsafeLockFile for a lock file that
    // another user made or that grants more than FILE does; kFailed with errno set.
    Result acquire(const std::string& path, double waitSeconds);
    const std::string& directory() const { return directory_; }
    // The lock file's name in the directory, for messages.
    static std::string lockName(const std::string& name);
    // The resolved target, valid while the lock is held (after acquire returned kHeld).
    const ORVAUtils::SaveTarget& target() const { return *target_; }
    // The target's status when the lock was taken; nullopt where it did not exist.
    const std::optional<struct stat>& fileStatus() const { return file_; }

private:
    std::optional<ORVAUtils::SaveTarget> target_;
    std::string directory_;
    std::optional<struct stat> file_;
    ORVAUtils::UniqueFd lock_;  // the lock file, or FILE itself, that holds the lock
};

}  // namespace orvaconf
