// SPDX-License-Identifier: MIT
#include "directory_lock.h"

#include "common/retry.h"

#include <orvautils/StringUtils.h>

#include <sys/file.h>

#include <cerrno>

namespace orvaconf {

bool DirectoryLock::acquire(const std::string& path)
{
    directory_ = ORVAUtils::GetPathDirName(path);
    target_ = ORVAUtils::resolveSaveTarget(path.c_str());
    if (!target_)
        return false;
    if (ORVAUtils::retryOnEintr([&] { return ::flock(target_->directory.get(), LOCK_EX); }) == 0)
        return true;
    // A directory that may not be read is open only as a path handle, which cannot be locked.
    if (errno == EBADF)
        errno = EACCES;
    return false;
}

}  // namespace orvaconf
