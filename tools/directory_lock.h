// SPDX-License-Identifier: MIT
// An exclusive advisory lock that serialises orvaconf's load-edit-save cycles on one file.
//
// A save replaces a file by renaming a new one over it, so a lock on the file itself would
// be held on an inode that is no longer the file. The lock is therefore taken with flock(2)
// on the directory that holds the file, resolved exactly as the library's writer resolves it
// (the same links followed, under the same rule), and the edit then reads and replaces the
// file through that same directory descriptor: a path component swapped meanwhile moves
// nothing. Nothing is created, so nothing is left behind; the price is that all edits in one
// directory are serialised, and that the directory must be readable.
#pragma once

#include "conf/save_target.h"

#include <optional>
#include <string>

namespace orvaconf {

class DirectoryLock {
public:
    // Blocks until the lock on the directory of path's final target is held. On failure
    // returns false with errno set; directory() then names the directory that was tried.
    bool acquire(const std::string& path);
    const std::string& directory() const { return directory_; }
    // The resolved target, valid while the lock is held (after acquire returned true).
    const ORVAUtils::SaveTarget& target() const { return *target_; }

private:
    std::optional<ORVAUtils::SaveTarget> target_;  // its descriptor holds the lock
    std::string directory_;
};

}  // namespace orvaconf
