// SPDX-License-Identifier: MIT
#include "edit_lock.h"

#include "common/retry.h"
#include "conf/file_access.h"
#include "lock_access.h"
#include "sha256.h"

#include <orvautils/StringUtils.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string_view>

namespace orvaconf {
namespace {

using ORVAUtils::UniqueFd;

constexpr std::string_view kLockSuffix = ".lock";
// Names up to this length lock ".NAME.lock", at most NAME_MAX - 1 bytes long; longer names
// lock a name of exactly NAME_MAX bytes: "." and its first kLongNamePrefix bytes, "." and the
// SHA-256 of the whole name in hex, ".lock".
constexpr std::size_t kLongestPlainName = NAME_MAX - 2 - kLockSuffix.size();
constexpr std::size_t kHashDigits = 64;
constexpr std::size_t kLongNamePrefix = NAME_MAX - 2 - kHashDigits - kLockSuffix.size();
constexpr int kLockAttempts = 8;        // a lock file removed or swapped while we looked
constexpr mode_t kNewLockMode = 0600;   // until it is given its access
constexpr long kFirstPollNs = 1000000;  // waits between tries: 1 ms doubling up to 50 ms
constexpr long kLastPollNs = 50000000;
constexpr double kNsPerSecond = 1e9;
constexpr std::size_t kLocksReadSize = 65536;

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

// The access ACL of the target, whose status is file, read through a descriptor of it
// (O_NONBLOCK: a FIFO swapped in meanwhile does not hold the edit up); EAGAIN where another
// file is found there now.
std::optional<std::string> fileAcl(const ORVAUtils::SaveTarget& target, const struct stat& file)
{
    const UniqueFd fd(ORVAUtils::retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0)
        return std::nullopt;
    if (!isSameFile(opened, file)) {
        errno = EAGAIN;
        return std::nullopt;
    }
    return ORVAUtils::readAccessAcl(fd.get());
}

// The lock file: an existing one made safe to use, or one made here and given its access. An
// invalid descriptor with errno set where there is none: EPERM for one that is not safe,
// EAGAIN where it or FILE changed while it was looked at; refusedByDirectory() tells a
// directory that takes no new file (for lack of permission or of space).
class LockFile {
public:
    LockFile(const ORVAUtils::SaveTarget& target, const struct stat* file)
        : target_(target), name_(EditLock::lockName(target.name)), file_(file)
    {}

    // Opened without following a link, creating, blocking on a FIFO or taking a terminal; what
    // it opened is checked before it is used.
    UniqueFd open()
    {
        UniqueFd fd(ORVAUtils::retryOnEintr([&] {
            return ::openat(directory(), name_.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        if (!fd.valid() && (errno == ELOOP || errno == ENXIO))
            return fail(EPERM);  // a link, or a FIFO that nobody reads
        if (!fd.valid() && errno == ENOENT)
            fd = create();
        if (!fd.valid())
            return fd;
        if (::fstat(fd.get(), &held_) != 0 || !makeSafe(fd.get()))
            return fail(errno);
        return fd;
    }

    bool refusedByDirectory() const { return refusedByDirectory_; }

    // Whether the lock file's name still leads to the file opened, so that the lock held is
    // the one that every other edit takes.
    bool stillNamed() const
    {
        struct stat named {};
        return ::fstatat(directory(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               isSameFile(named, held_);
    }

private:
    int directory() const { return target_.directory.get(); }

    UniqueFd create()
    {
        UniqueFd fd(ORVAUtils::retryOnEintr([&] {
            return ::openat(directory(), name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewLockMode);
        }));
        if (!fd.valid()) {
            // Permission, a read-only or full file system: FILE itself is locked instead, so
            // that an edit that writes in place, or writes nothing, still runs.
            refusedByDirectory_ = errno == EACCES || errno == EPERM || errno == EROFS ||
                                  errno == ENOSPC || errno == EDQUOT;
            return errno == EEXIST ? fail(EAGAIN) : UniqueFd();
        }
        return fd;
    }

    // Who may own a lock file that is used: FILE's owner, this process, or the directory's
    // owner, who could replace FILE anyway (whom the kernel's protected_* rules trust too).
    bool trustedOwner(uid_t owner) const
    {
        struct stat directoryStatus {};
        return owner == ::geteuid() || (file_ != nullptr && owner == file_->st_uid) ||
               (::fstat(directory(), &directoryStatus) == 0 && owner == directoryStatus.st_uid);
    }

    // Makes the lock file opened (held_) safe to use, or returns false with errno set (EPERM
    // for one that cannot be). It must be a regular file of one name with a trusted owner; it
    // gets FILE's owner and group where they can be given, then lockAccess's ACL and mode. One
    // that cannot be changed, and has no ACL where FILE has none, is used while its mode grants
    // no more than that (it may grant less: those then cannot edit until FILE's owner does).
    bool makeSafe(int fd)
    {
        if (!S_ISREG(held_.st_mode) || held_.st_nlink != 1 || !trustedOwner(held_.st_uid))
            return refuse();
        // Where the owner cannot be given, the bits for others still mean the same.
        if (file_ != nullptr && (held_.st_uid != file_->st_uid || held_.st_gid != file_->st_gid) &&
            ::fchown(fd, file_->st_uid, file_->st_gid) == 0 && ::fstat(fd, &held_) != 0)
            return false;
        const std::optional<std::string> acl =
            file_ != nullptr ? fileAcl(target_, *file_) : std::string();
        if (!acl)
            return false;
        const std::optional<LockAccess> wanted =
            lockAccess(file_, *acl, file_ != nullptr && held_.st_gid == file_->st_gid);
        const std::optional<std::string> heldAcl = ORVAUtils::readAccessAcl(fd);
        if (!wanted || !heldAcl)
            return false;
        const mode_t mode = held_.st_mode & 07777;
        if (*heldAcl == wanted->acl && mode == wanted->mode)
            return true;
        if (ORVAUtils::writeAccessAcl(fd, wanted->acl) && ::fchmod(fd, wanted->mode) == 0)
            return true;
        if (errno != EPERM && errno != EACCES)
            return false;  // space, I/O: told as it is
        return (heldAcl->empty() && wanted->acl.empty() && (mode & ~wanted->mode) == 0) || refuse();
    }

    static bool refuse()
    {
        errno = EPERM;
        return false;
    }

    static UniqueFd fail(int code)
    {
        errno = code;
        return UniqueFd();
    }

    const ORVAUtils::SaveTarget& target_;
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

// Reads /proc/locks whole; "" where /proc is not there.
std::string procLocks()
{
    const UniqueFd locks(::open("/proc/locks", O_RDONLY | O_CLOEXEC));
    std::string text;
    for (ssize_t count = 1; locks.valid() && count > 0;) {
        const std::size_t size = text.size();
        text.resize(size + kLocksReadSize);
        count = ORVAUtils::retryOnEintr(
            [&] { return ::read(locks.get(), text.data() + size, kLocksReadSize); });
        text.resize(size + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    }
    return text;
}

// Whether text, "MAJOR:MINOR:INODE" with the device numbers in hex, names the file of status
// held.
bool namesFile(const std::string& text, const struct stat& held)
{
    char* end = nullptr;
    const unsigned long major = std::strtoul(text.c_str(), &end, 16);
    if (*end != ':')
        return false;
    const unsigned long minor = std::strtoul(end + 1, &end, 16);
    if (*end != ':')
        return false;
    const unsigned long long inode = std::strtoull(end + 1, &end, 10);
    return *end == '\0' && major == ::major(held.st_dev) && minor == ::minor(held.st_dev) &&
           inode == held.st_ino;
}

// The pid in /proc/locks of a process that holds a flock on the file of status held; 0 where
// none is listed or /proc is not there. A holder's line reads "1: FLOCK ADVISORY WRITE 1234
// 08:01:5678 0 EOF"; a waiter's has "->" before FLOCK.
pid_t flockHolder(const struct stat& held)
{
    std::istringstream lines(procLocks());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, file;
        if (fields >> number >> kind >> advisory >> access >> pid >> file && kind == "FLOCK" &&
            namesFile(file, held))
            return static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    }
    return 0;
}

}  // namespace

// Turns `/etc/app.conf` into `/etc/.app.conf.lock`. A name too long for that gets a lock name
// one byte longer than any of that form, from its first bytes and a hash of the whole: two
// names never share a lock file.
std::string EditLock::lockName(const std::string& name)
{
    if (name.size() <= kLongestPlainName)
        return "." + name + std::string(kLockSuffix);
    return "." + name.substr(0, kLongNamePrefix) + "." + sha256Hex(name) + std::string(kLockSuffix);
}

EditLock::Result EditLock::resolve(const std::string& path)
{
    directory_ = ORVAUtils::GetPathDirName(path);
    target_ = ORVAUtils::resolveSaveTarget(path.c_str());
    return target_ ? examineTarget() : Result::kFailed;
}

// Looks at the target (again: another edit may have replaced it meanwhile).
EditLock::Result EditLock::examineTarget()
{
    // The kernel follows a /proc link; any other name is no link once resolved.
    const int follow = target_->throughProcLink ? 0 : AT_SYMLINK_NOFOLLOW;
    struct stat file {};
    file_.reset();
    if (::fstatat(target_->directory.get(), target_->name.c_str(), &file, follow) == 0)
        file_ = file;
    else if (errno != ENOENT)
        return Result::kFailed;
    return file_ && !S_ISREG(file_->st_mode) ? Result::kNotRegular : Result::kHeld;
}

// Whether this process may write the target or, where there is none, create it, as the
// writer checks it: by the effective ids, with ACLs and capabilities (AT_EACCESS).
bool EditLock::mayWriteTarget() const
{
    const int directory = target_->directory.get();
    return file_ ? ::faccessat(directory, target_->name.c_str(), W_OK,
                               AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0
                 : ::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

EditLock::Result EditLock::acquire(double waitSeconds)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const Result found = examineTarget();
        if (found != Result::kHeld)
            return found;
        // /proc's directories take no lock file: FILE's own open checks the access there.
        itself_ = target_->throughProcLink;
        if (!itself_ && !mayWriteTarget())
            return errno == EACCES || errno == EPERM ? Result::kNoAccess : Result::kFailed;
        const struct stat* exists = file_ ? &*file_ : nullptr;
        LockFile lockFile(*target_, exists);
        if (!itself_) {
            lock_ = lockFile.open();
            itself_ = !lock_.valid() && lockFile.refusedByDirectory();
        }
        if (itself_)
            lock_ = openFileItself(*target_, exists);
        if (!lock_.valid() && errno == EAGAIN)
            continue;
        if (!lock_.valid())
            return errno == EPERM && !itself_ ? Result::kUnsafeLockFile : Result::kFailed;
        const Result result = lockWithin(lock_.get(), waitSeconds);
        if (result != Result::kHeld || itself_ || lockFile.stillNamed())
            return result;
    }
    errno = EAGAIN;
    return Result::kFailed;
}

std::string EditLock::lockPath() const
{
    // The directory as the kernel names it now, after the links that the resolution followed.
    std::string directory = directory_;
    const std::string link = "/proc/self/fd/" + std::to_string(target_->directory.get());
    char name[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), name, sizeof name);
    if (length > 0 && length < static_cast<ssize_t>(sizeof name) && name[0] == '/')
        directory.assign(name, static_cast<std::size_t>(length));
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory + (itself_ ? target_->name : lockName(target_->name));
}

pid_t EditLock::holder() const
{
    struct stat held {};
    return lock_.valid() && ::fstat(lock_.get(), &held) == 0 ? flockHolder(held) : 0;
}

}  // namespace orvaconf
