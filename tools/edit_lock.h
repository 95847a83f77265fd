// SPDX-License-Identifier: MIT
// An exclusive lock that serialises orvaconf's load-edit-save cycles on one file, which only
// a process that may write the file can hold.
//
// A save replaces a file by renaming a new one over it, so a lock on the file itself would be
// held on an inode that is no longer the file; and flock(2) needs only a read descriptor, so
// any reader of a locked file or directory could hold every edit back. The lock is therefore
// flock(2) on a lock file beside FILE (lockName) that can be opened for writing exactly by
// those who may write FILE, and read by nobody but its owner: its owner and group are FILE's,
// its mode and access ACL FILE's reduced to their write bits (lock_access.h). It is made by the
// first edit that may write FILE and stays; each edit brings it back to that access. A lock
// file that another user planted (not owned by FILE's owner, the directory's owner or this
// process), that has a second name, or whose access cannot be made safe, is refused.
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
#include <sys/types.h>

#include <optional>
#include <string>

namespace orvaconf {

class EditLock {
public:
    enum class Result { kHeld, kTimedOut, kNotRegular, kNoAccess, kUnsafeLockFile, kFailed };

    // Resolves path to its final target, taking no lock and making no file, so that a caller
    // can read it first and lock only when it will write. kHeld when it is a regular file or
    // none; kNotRegular for anything else (fileStatus() tells what it is); kFailed with errno
    // set.
    Result resolve(const std::string& path);
    // After resolve: waits up to waitSeconds for the lock. kTimedOut when another process held
    // it the whole time; kNotRegular as resolve; kNoAccess (errno set) where this process may
    // not write the target (or, where there is none, create it), before any lock file is made;
    // kUnsafeLockFile for a lock file that is not safe to use; kFailed with errno set.
    Result acquire(double waitSeconds);

    const std::string& directory() const { return directory_; }
    // The lock file's name in the directory for a file of that name, for messages.
    static std::string lockName(const std::string& name);
    // The file that holds the lock or was waited for (the lock file, or FILE where FILE itself
    // is locked), as a path for messages.
    std::string lockPath() const;
    // The pid of a process that holds a flock on lockPath(), where /proc/locks tells; 0 else.
    pid_t holder() const;
    // The resolved target, valid after resolve returned kHeld.
    const ORVAUtils::SaveTarget& target() const { return *target_; }
    // The target's status when it was last looked at; nullopt where it did not exist.
    const std::optional<struct stat>& fileStatus() const { return file_; }

private:
    Result examineTarget();
    bool mayWriteTarget() const;

    std::optional<ORVAUtils::SaveTarget> target_;
    std::string directory_;
    std::optional<struct stat> file_;
    bool itself_ = false;       // FILE itself holds the lock
    ORVAUtils::UniqueFd lock_;  // the lock file, or FILE itself, that holds the lock
};

}  // namespace orvaconf
