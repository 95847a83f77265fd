// SPDX-License-Identifier: MIT
#include "edit_lock.h"

#include "common/retry.h"

#include <orvautils/StringUtils.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string_view>

namespace orvaconf {
namespace {

using ORVAUtils::UniqueFd;

constexpr std::string_view kLockSuffix = ".lock";
constexpr int kLockAttempts = 8;        // a lock file removed or swapped while we looked
constexpr mode_t kOwnerAccess = 0600;   // a lock file's owner is FILE's: it may chmod FILE
constexpr mode_t kOthersWrite = 0022;   // FILE's bits that a lock file passes on
constexpr long kFirstPollNs = 1000000;  // waits between tries: 1 ms doubling up to 50 ms
constexpr long kLastPollNs = 50000000;
constexpr double kNsPerSecond = 1e9;

// The mode of FILE's lock file: read and write for its owner, write for whom FILE grants it.
mode_t lockMode(const struct stat* file)
{
    return kOwnerAccess | (file != nullptr ? file->st_mode & kOthersWrite : 0);
}

bool isSameFile(const struct stat& left, const struct stat& right)
{
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

double secondsSince(const timespec& start)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / kNsPerSecond;
}

// flock(2) without blocking, tried again until waitSeconds have passed.
EditLock::Result lockWithin(int fd, double waitSeconds)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (long pause = kFirstPollNs;; pause = std::min(2 * pause, kLastPollNs)) {
        if (ORVAUtils::retryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
            return EditLock::Result::kHeld;
        if (errno != EWOULDBLOCK)
            return EditLock::Result::kFailed;
        const double left = waitSeconds - secondsSince(start);
        if (left <= 0)
            return EditLock::Result::kTimedOut;
        const auto ns = std::min(pause, static_cast<long>(left * kNsPerSecond) + 1);
        const timespec delay{0, ns};
        ::nanosleep(&delay, nullptr);
    }
}

// The lock file: made here with FILE's owner, group and write bits, or an existing one that is
// safe to use. An invalid descriptor with errno set where there is none: EPERM for one that
// is not safe, EAGAIN where it changed while it was looked at; refusedByDirectory() tells
// a directory that takes no new file.
class LockFile {
public:
    LockFile(int directory, const std::string& name, const struct stat* file)
        : directory_(directory), name_(EditLock::lockName(name)), file_(file)
    {}

    UniqueFd open()
    {
        UniqueFd fd(ORVAUtils::retryOnEintr([&] {
            return ::openat(directory_, name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerAccess);
        }));
        if (fd.valid())
            return giveFileAccess(std::move(fd));
        if (errno == EEXIST)
            return openExisting();
        refusedByDirectory_ = errno == EACCES || errno == EPERM || errno == EROFS;
        return UniqueFd();
    }

    bool refusedByDirectory() const { return refusedByDirectory_; }

    // Whether the lock file's name still leads to fd, so that the lock held is the one that
    // every other edit takes.
    bool stillNamed(int fd) const
    {
        struct stat named {};
        struct stat held {};
        return ::fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstat(fd, &held) == 0 && isSameFile(named, held);
    }

private:
    // A new lock file gets FILE's owner and group; where they cannot be given, only the bits
    // for others, which mean the same whoever owns it.
    UniqueFd giveFileAccess(UniqueFd fd) const
    {
        mode_t mode = lockMode(file_);
        if (file_ != nullptr && ::fchown(fd.get(), file_->st_uid, file_->st_gid) != 0)
            mode &= ~S_IWGRP;
        if (::fchmod(fd.get(), mode) != 0)
            return UniqueFd();
        return fd;
    }

    // FILE's owner (or with no FILE yet, the directory's) or this process must own it, and it
    // may grant no more than a new one would; a wider one is narrowed where that can be done.
    bool isSafe(int fd, const struct stat& lock) const
    {
        struct stat directory {};
        const uid_t fileOwner = file_ != nullptr                       ? file_->st_uid
                                : ::fstat(directory_, &directory) == 0 ? directory.st_uid
                                                                       : ::geteuid();
        if (!S_ISREG(lock.st_mode) || lock.st_nlink != 1 ||
            (lock.st_uid != fileOwner && lock.st_uid != ::geteuid()))
            return false;
        mode_t allowed = lockMode(file_);
        if (file_ == nullptr || lock.st_gid != file_->st_gid)
            allowed &= ~S_IWGRP;
        return (lock.st_mode & 07777 & ~allowed) == 0 || ::fchmod(fd, lock.st_mode & allowed) == 0;
    }

    UniqueFd openExisting() const
    {
        struct stat seen {};
        if (::fstatat(directory_, name_.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno == ENOENT ? EAGAIN : errno);
        if (!S_ISREG(seen.st_mode))
            return fail(EPERM);  // never opened: a FIFO would block, a device act
        UniqueFd fd(ORVAUtils::retryOnEintr([&] {
            return ::openat(directory_, name_.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }));
        struct stat opened {};
        if (!fd.valid())
            return fail(errno == ENOENT || errno == ELOOP ? EAGAIN : errno);
        if (::fstat(fd.get(), &opened) != 0 || !isSameFile(seen, opened))
            return fail(EAGAIN);
        return isSafe(fd.get(), opened) ? std::move(fd) : fail(EPERM);
    }

    static UniqueFd fail(int code)
    {
        errno = code;
        return UniqueFd();
    }

    int directory_;
    std::string name_;
    const struct stat* file_;  // nullptr while FILE does not exist
    bool refusedByDirectory_ = false;
};

// FILE itself, opened for writing, where the directory takes no lock file. Only a regular file:
// a FIFO would block, a device act.
UniqueFd openFileItself(const ORVAUtils::SaveTarget& target, const struct stat* file)
{
    if (file == nullptr || !S_ISREG(file->st_mode)) {
        errno = file == nullptr ? EACCES : EPERM;
        return UniqueFd();
    }
    const int follow = target.throughProcLink ? 0 : O_NOFOLLOW;
    UniqueFd fd(ORVAUtils::retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_WRONLY | O_NONBLOCK | O_CLOEXEC | follow);
    }));
    struct stat opened {};
    if (fd.valid() && (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

}  // namespace

// ".NAME.lock", cut so that the whole fits NAME_MAX.
std::string EditLock::lockName(const std::string& name)
{
    return "." + name.substr(0, NAME_MAX - 1 - kLockSuffix.size()) + std::string(kLockSuffix);
}

EditLock::Result EditLock::acquire(const std::string& path, double waitSeconds)
{
    directory_ = ORVAUtils::GetPathDirName(path);
    target_ = ORVAUtils::resolveSaveTarget(path.c_str());
    if (!target_)
        return Result::kFailed;
    const int directory = target_->directory.get();
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        struct stat file {};
        const bool exists =
            ::fstatat(directory, target_->name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
        LockFile lockFile(directory, target_->name, exists ? &file : nullptr);
        bool itself = target_->throughProcLink;  // /proc's directories take no lock file
        if (!itself) {
            lock_ = lockFile.open();
            itself = !lock_.valid() && lockFile.refusedByDirectory();
        }
        if (itself)
            lock_ = openFileItself(*target_, exists ? &file : nullptr);
        if (!lock_.valid() && errno == EAGAIN)
            continue;
        if (!lock_.valid())
            return errno == EPERM && !itself ? Result::kUnsafeLockFile : Result::kFailed;
        const Result result = lockWithin(lock_.get(), waitSeconds);
        if (result != Result::kHeld || itself || lockFile.stillNamed(lock_.get()))
            return result;
    }
    errno = EAGAIN;
    return Result::kFailed;
}

}  // namespace orvaconf
