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

// The lock file: an existing one that is safe to use, or one made here with FILE's owner, group
// and write bits. An invalid descriptor with errno set where there is none: EPERM for one that
// is not safe, EAGAIN where it changed while it was looked at; refusedByDirectory() tells a
// directory that takes no new file (for lack of permission or of space).
class LockFile {
public:
    LockFile(int directory, const std::string& name, const struct stat* file)
        : directory_(directory), name_(EditLock::lockName(name)), file_(file)
    {}

    // Opened without following a link, creating, blocking on a FIFO or taking a terminal; what
    // it opened is checked before it is used.
    UniqueFd open()
    {
        UniqueFd fd(ORVAUtils::retryOnEintr([&] {
            return ::openat(directory_, name_.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        if (fd.valid())
            return ::fstat(fd.get(), &held_) == 0 && isSafe(fd.get()) ? std::move(fd) : fail(EPERM);
        if (errno == ELOOP || errno == ENXIO)
            return fail(EPERM);  // a link, or a FIFO that nobody reads
        return errno == ENOENT ? create() : UniqueFd();
    }

    bool refusedByDirectory() const { return refusedByDirectory_; }

    // Whether the lock file's name still leads to the file opened, so that the lock held is
    // the one that every other edit takes.
    bool stillNamed() const
    {
        struct stat named {};
        return ::fstatat(directory_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               isSameFile(named, held_);
    }

private:
    // A new lock file gets FILE's owner and group; where they cannot be given, only the bits
    // for others, which mean the same whoever owns it.
    UniqueFd create()
    {
        UniqueFd fd(ORVAUtils::retryOnEintr([&] {
            return ::openat(directory_, name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerAccess);
        }));
        if (!fd.valid()) {
            // Permission, a read-only or full file system: FILE itself is locked instead, so
            // that an edit that writes in place, or writes nothing, still runs.
            refusedByDirectory_ = errno == EACCES || errno == EPERM || errno == EROFS ||
                                  errno == ENOSPC || errno == EDQUOT;
            return errno == EEXIST ? fail(EAGAIN) : UniqueFd();
        }
        mode_t mode = lockMode(file_);
        if (file_ != nullptr && ::fchown(fd.get(), file_->st_uid, file_->st_gid) != 0)
            mode &= ~S_IWGRP;
        if (::fchmod(fd.get(), mode) != 0 || ::fstat(fd.get(), &held_) != 0)
            return UniqueFd();
        return fd;
    }

    // A regular file of one name, owned by FILE's owner (or with no FILE yet, the directory's)
    // or by this process, that grants no more than a new one would; a wider one is narrowed
    // where that can be done.
    bool isSafe(int fd) const
    {
        struct stat directory {};
        const uid_t fileOwner = file_ != nullptr                       ? file_->st_uid
                                : ::fstat(directory_, &directory) == 0 ? directory.st_uid
                                                                       : ::geteuid();
        if (!S_ISREG(held_.st_mode) || held_.st_nlink != 1 ||
            (held_.st_uid != fileOwner && held_.st_uid != ::geteuid()))
            return false;
        mode_t allowed = lockMode(file_);
        if (file_ == nullptr || held_.st_gid != file_->st_gid)
            allowed &= ~S_IWGRP;
        return (held_.st_mode & 07777 & ~allowed) == 0 ||
               ::fchmod(fd, held_.st_mode & allowed) == 0;
    }

    static UniqueFd fail(int code)
    {
        errno = code;
        return UniqueFd();
    }

    int directory_;
    std::string name_;
    const struct stat* file_;  // nullptr while FILE does not exist
    struct stat held_ {};      // the lock file opened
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
    // The kernel follows a /proc link; any other name is no link once resolved.
    const int follow = target_->throughProcLink ? 0 : AT_SYMLINK_NOFOLLOW;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        struct stat file {};
        file_.reset();
        if (::fstatat(directory, target_->name.c_str(), &file, follow) == 0)
            file_ = file;
        else if (errno != ENOENT)
            return Result::kFailed;
        if (file_ && !S_ISREG(file_->st_mode))
            return Result::kNotRegular;
        const struct stat* exists = file_ ? &*file_ : nullptr;
        LockFile lockFile(directory, target_->name, exists);
        bool itself = target_->throughProcLink;  // /proc's directories take no lock file
        if (!itself) {
            lock_ = lockFile.open();
            itself = !lock_.valid() && lockFile.refusedByDirectory();
        }
        if (itself)
            lock_ = openFileItself(*target_, exists);
        if (!lock_.valid() && errno == EAGAIN)
            continue;
        if (!lock_.valid())
            return errno == EPERM && !itself ? Result::kUnsafeLockFile : Result::kFailed;
        const Result result = lockWithin(lock_.get(), waitSeconds);
        if (result != Result::kHeld || itself || lockFile.stillNamed())
            return result;
    }
    errno = EAGAIN;
    return Result::kFailed;
}

}  // namespace orvaconf
