// SPDX-License-Identifier: MIT
// Atomic file replacement through one directory descriptor: the path is resolved once, link by
// link, then the temporary file, the rename and the directory's fsync all act through that
// descriptor. Writing in place only where replacing is impossible and can be no worse.
#include "conf/atomic_write.h"

#include "common/retry.h"
#include "common/write_all.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <numeric>
#include <string_view>

namespace ORVAUtils {

namespace {

constexpr int kMaxSymlinkHops = 40;    // the kernel's own limit before ELOOP
constexpr int kTempNameAttempts = 16;  // names are random: a clash is rare, a run of them odd
constexpr std::size_t kTempSuffixLength = 6;
constexpr std::string_view kTempMarker = ".tmp-";
constexpr mode_t kNewFileMode = 0666;  // what fopen "w" asks for; the umask applies
constexpr mode_t kPrivateMode = 0600;  // until the old file's owner and mode are copied

bool writeChunks(int fd, const std::vector<std::string>& chunks)
{
    return std::all_of(chunks.begin(), chunks.end(),
                       [fd](const std::string& chunk) { return writeAll(fd, chunk); });
}

// Opens name in directory as a directory: read-only where it may be read (so that it can be
// synced and locked), else as a bare O_PATH handle, which still serves for *at calls.
UniqueFd openDirectoryAt(int directory, const char* name, int followFlag)
{
    const int flags = O_DIRECTORY | O_CLOEXEC | followFlag;
    int fd = retryOnEintr([&] { return ::openat(directory, name, O_RDONLY | flags); });
    if (fd < 0 && errno == EACCES)
        fd = retryOnEintr([&] { return ::openat(directory, name, O_PATH | flags); });
    return UniqueFd(fd);
}

// The kernel's protected-symlinks rule (may_follow_link), applied whatever the sysctl says: a
// link is followed when it belongs to the thread's filesystem uid, when its directory is not
// sticky and world-writable, or when the link and its directory have the same owner.
// setfsuid with an invalid uid changes nothing and returns the uid the kernel checks against.
bool mayFollowLink(int directory, const struct stat& link)
{
    const auto fsuid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    if (link.st_uid == fsuid)
        return true;
    struct stat parent {};
    if (::fstat(directory, &parent) != 0)
        return false;
    return (parent.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
           parent.st_uid == link.st_uid;
}

// /proc/self/fd/N and its kin name open files, not paths: only the kernel can follow them.
bool isOnProc(int directory)
{
    struct statfs fileSystem {};
    return ::fstatfs(directory, &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
}

std::optional<std::string> readLinkAt(int directory, const std::string& name,
                                      const struct stat& link)
{
    std::string text(static_cast<std::size_t>(link.st_size) + 1, '\0');
    const ssize_t length = ::readlinkat(directory, name.c_str(), text.data(), text.size());
    if (length < 0)
        return std::nullopt;
    if (length == 0 || static_cast<std::size_t>(length) >= text.size()) {
        errno = length == 0 ? ENOENT : EAGAIN;  // empty, or changed while we looked
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Six letters or digits for a temporary name. O_EXCL makes a repeated name harmless, so the
// time, the process and the attempt number mixed together are random enough.
std::string randomSuffix(int attempt)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t bits = static_cast<std::uint64_t>(now.tv_nsec) ^
                         (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                         (static_cast<std::uint64_t>(::getpid()) << 40) ^
                         static_cast<std::uint64_t>(attempt) * 0x9e3779b97f4a7c15ULL;
    // splitmix64 finaliser: spreads every input bit over the whole word.
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ULL;
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebULL;
    bits ^= bits >> 31;
    std::string suffix;
    for (std::size_t i = 0; i < kTempSuffixLength; ++i, bits /= sizeof kAlphabet - 1)
        suffix += kAlphabet[bits % (sizeof kAlphabet - 1)];
    return suffix;
}

// A new file beside the target, named ".<name>.tmp-XXXXXX" so that one left by a killed
// process is recognisable (a long name is cut so that the whole fits NAME_MAX). It is removed
// from the directory it was made in unless it was renamed over the target.
class TempFile {
public:
    explicit TempFile(const SaveTarget& target) : target_(target) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (!name_.empty())
            ::unlinkat(directory(), name_.c_str(), 0);
    }

    bool create(mode_t mode)
    {
        const std::size_t room = NAME_MAX - 1 - kTempMarker.size() - kTempSuffixLength;
        const std::string prefix = "." + target_.name.substr(0, room) + std::string(kTempMarker);
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            std::string candidate = prefix + randomSuffix(attempt);
            const int fd = retryOnEintr([&] {
                return ::openat(directory(), candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            });
            if (fd >= 0) {
                fd_.reset(fd);
                name_ = std::move(candidate);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    int fd() const { return fd_.get(); }

    // Syncs and closes the file; false when its text may not have reached the disk.
    bool finish()
    {
        return retryOnEintr([&] { return ::fsync(fd_.get()); }) == 0 && fd_.close();
    }

    bool renameOverTarget()
    {
        if (::renameat(directory(), name_.c_str(), directory(), target_.name.c_str()) != 0)
            return false;
        name_.clear();
        return true;
    }

private:
    int directory() const { return target_.directory.get(); }

    const SaveTarget& target_;
    UniqueFd fd_;
    std::string name_;
};

// Gives the temporary file the old file's owner, group and mode bits (owner first: a change
// of owner clears the set-id bits). False where they cannot all be kept.
bool copyOwnerAndMode(int fd, const struct stat& old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// Makes the rename durable. A directory that may be written but not read is held as an
// O_PATH handle, which cannot be synced; the rename then stands as the file system keeps it.
// EINVAL: the file system does not sync directories.
bool syncDirectory(int directory)
{
    const int flags = ::fcntl(directory, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) != 0)
        return true;
    return retryOnEintr([&] { return ::fsync(directory); }) == 0 || errno == EINVAL;
}

enum class Outcome { Replaced, Failed, WriteInPlace };

// After a failed step: writing in place can be no worse than replacing only where the step
// was refused for permission. Space, descriptors, memory, I/O and a read-only file system
// would fail the same way in place, after the old text is gone.
Outcome inPlaceIfRefused(bool busyToo = false)
{
    const bool refused = errno == EACCES || errno == EPERM || (busyToo && errno == EBUSY);
    return refused ? Outcome::WriteInPlace : Outcome::Failed;
}

Outcome replaceAtomically(const SaveTarget& target, const struct stat* old,
                          const std::vector<std::string>& chunks, const ReplaceRules& rules)
{
    if (old != nullptr && !S_ISREG(old->st_mode))
        return Outcome::WriteInPlace;  // devices, FIFOs and the like are written, not replaced
    // Root may rename over a file it could not open for writing; the save must not do that.
    if (old != nullptr && ::faccessat(target.directory.get(), target.name.c_str(), W_OK,
                                      AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return Outcome::Failed;
    const struct stat* model = rules.like != nullptr ? rules.like : old;
    TempFile temp(target);
    if (!temp.create(model != nullptr ? kPrivateMode : kNewFileMode))
        return inPlaceIfRefused();
    if (model != nullptr && !copyOwnerAndMode(temp.fd(), *model))
        return inPlaceIfRefused();
    if (!writeChunks(temp.fd(), chunks) || !temp.finish())
        return Outcome::Failed;
    if (!temp.renameOverTarget())
        return inPlaceIfRefused(true);  // EBUSY: a file bind-mounted over another
    return syncDirectory(target.directory.get()) ? Outcome::Replaced : Outcome::Failed;
}

// Whether the file found (nullptr: none) is the one that rules.only names, where it names one.
bool isTheOnlyFile(const ReplaceRules& rules, const struct stat* found)
{
    if (!rules.only)
        return true;
    if (found == nullptr || !rules.only->exists)
        return found == nullptr && !rules.only->exists;
    return S_ISREG(found->st_mode) && found->st_dev == rules.only->device &&
           found->st_ino == rules.only->inode;
}

// Writes the file where it is. A regular file first gets the new length reserved, so that a
// full disk shows before the old text changes; it is then overwritten from its start, cut to
// the new length and synced. Other files (devices, FIFOs) are just written. Under rules.only
// the open neither creates nor waits (a FIFO), and what it opened must be that file.
bool writeInPlace(const SaveTarget& target, const std::vector<std::string>& chunks,
                  const ReplaceRules& rules)
{
    const int followFlag = target.throughProcLink ? 0 : O_NOFOLLOW;
    const int onlyFlags = rules.only ? O_NONBLOCK : O_CREAT;
    UniqueFd fd(retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_WRONLY | O_CLOEXEC | followFlag | onlyFlags, kNewFileMode);
    }));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0)
        return false;
    if (!isTheOnlyFile(rules, &info)) {
        errno = ESTALE;
        return false;
    }
    if (!S_ISREG(info.st_mode))
        return writeChunks(fd.get(), chunks) && fd.close();
    const auto length = static_cast<off_t>(std::accumulate(
        chunks.begin(), chunks.end(), std::size_t{0},
        [](std::size_t sum, const std::string& chunk) { return sum + chunk.size(); }));
    if (length > 0 &&
        retryOnEintr([&] { return ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, length); }) != 0 &&
        errno != EOPNOTSUPP)
        return false;
    return writeChunks(fd.get(), chunks) &&
           retryOnEintr([&] { return ::ftruncate(fd.get(), length); }) == 0 &&
           retryOnEintr([&] { return ::fsync(fd.get()); }) == 0 && fd.close();
}

}  // namespace

std::optional<SaveTarget> resolveSaveTarget(const char* path)
{
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return std::nullopt;
    }
    std::string rest = path;  // what is left to resolve, relative to directory
    UniqueFd directory = openDirectoryAt(AT_FDCWD, rest.front() == '/' ? "/" : ".", 0);
    for (int hops = 0; directory.valid();) {
        const std::size_t slash = rest.find('/');
        const bool last = slash == std::string::npos;
        std::string name = rest.substr(0, slash);
        rest.erase(0, last ? rest.size() : slash + 1);
        if (!last && (name.empty() || name == "."))
            continue;  // "a//b", "./a", the root's own slash
        if (last && (name.empty() || name == "." || name == "..")) {
            errno = EISDIR;  // the path names a directory
            return std::nullopt;
        }
        struct stat info {};
        if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT)
                return SaveTarget{std::move(directory), std::move(name)};
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode)) {
            if (!mayFollowLink(directory.get(), info)) {
                errno = EACCES;  // what the kernel answers under its rule
                return std::nullopt;
            }
            if (++hops > kMaxSymlinkHops) {
                errno = ELOOP;
                return std::nullopt;
            }
            if (isOnProc(directory.get())) {
                if (last)
                    return SaveTarget{std::move(directory), std::move(name), true};
                directory = openDirectoryAt(directory.get(), name.c_str(), 0);
                continue;
            }
            std::optional<std::string> link = readLinkAt(directory.get(), name, info);
            if (!link)
                return std::nullopt;
            if (link->front() == '/')
                directory = openDirectoryAt(AT_FDCWD, "/", 0);
            if (!last)
                link->append("/").append(rest);
            rest = std::move(*link);
            continue;
        }
        if (last)
            return SaveTarget{std::move(directory), std::move(name)};
        directory = openDirectoryAt(directory.get(), name.c_str(), O_NOFOLLOW);
    }
    return std::nullopt;
}

bool replaceFileAt(const SaveTarget& target, const std::vector<std::string>& chunks,
                   const ReplaceRules& rules)
{
    if (target.throughProcLink)
        return rules.like == nullptr && writeInPlace(target, chunks, rules);
    struct stat old {};
    const bool exists =
        ::fstatat(target.directory.get(), target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && S_ISLNK(old.st_mode)) {
        errno = ELOOP;  // a link appeared since the resolution: resolve again
        return false;
    }
    if (!isTheOnlyFile(rules, exists ? &old : nullptr)) {
        errno = ESTALE;
        return false;
    }
    const Outcome outcome = replaceAtomically(target, exists ? &old : nullptr, chunks, rules);
    if (outcome == Outcome::WriteInPlace)
        return rules.like == nullptr && writeInPlace(target, chunks, rules);
    return outcome == Outcome::Replaced;
}

bool replaceFile(const char* path, const std::vector<std::string>& chunks)
{
    const std::optional<SaveTarget> target = resolveSaveTarget(path);
    return target && replaceFileAt(*target, chunks);
}

}  // namespace ORVAUtils
