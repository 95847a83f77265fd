// SPDX-License-Identifier: MIT
// An exclusive advisory lock that serialises orvaconf's load-edit-save cycles on one file.
//
// saveFile replaces a file by renaming a new one over it, so a lock on the file itself would
// be held on an inode that is no longer the file. The lock is therefore taken with flock(2)
// on the directory that holds the file, after following symbolic links to the file that
// saveFile actually replaces. Nothing is created, so nothing is left behind; the price is
// that all edits in one directory are serialised, and that the directory must be readable.
#pragma once

#include <string>

namespace orvaconf {

class DirectoryLock {
public:
    DirectoryLock() = default;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    // Blocks until the lock on the directory of path's final target is held. On failure
    // returns false with errno set; directory() then names the directory that was tried.
    bool acquire(const std::string& path);
    const std::string& directory() const { return directory_; }

private:
    int fd_ = -1;
    std::string directory_;
};

}  // namespace orvaconf
