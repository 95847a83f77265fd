// SPDX-License-Identifier: MIT
#include "directory_lock.h"

#include "common/retry.h"

#include <orvautils/StringUtils.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orvaconf {
namespace {

// The path that symbolic links starting at path lead to; path itself when it is no link,
// does not exist, or the chain cannot be followed (saveFile then fails on its own).
std::string followLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit for a chain
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
            return path;
        std::string next(target, static_cast<size_t>(length));
        path = next[0] == '/' ? next : ORVAUtils::GetPathDirName(path) + "/" + next;
    }
    return path;
}

}  // namespace

DirectoryLock::~DirectoryLock()
{
    if (fd_ >= 0)
        close(fd_);  // releases the lock
}

bool DirectoryLock::acquire(const std::string& path)
{
    directory_ = ORVAUtils::GetPathDirName(followLinks(path));
    fd_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    return ORVAUtils::retryOnEintr([&] { return ::flock(fd_, LOCK_EX); }) == 0;
}

}  // namespace orvaconf
