// SPDX-License-Identifier: MIT
#include "conf/atomic_write.h"

#include "common/retry.h"
#include "common/write_all.h"
#include "conf/file_access.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/posix_acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <numeric>
#include <optional>
#include <string_view>

namespace ORVAUtils {

namespace {

constexpr int kTempNameAttempts = 16;  // names are random: a clash is rare, a run of them odd
constexpr std::size_t kTempSuffixLength = 6;
constexpr std::string_view kTempMarker = ".tmp-";
constexpr mode_t kNewFileMode = 0666;  // what fopen "w" asks for; the umask applies
constexpr mode_t kPrivateMode = 0600;  // until the old file's owner and mode are copied
// Who may open a file beyond its mode bits; a replacing save copies both.
constexpr const char* kAccessAclAttribute = "system.posix_acl_access";
constexpr const char* kLabelAttribute = "security.selinux";
constexpr int kAttributeReadAttempts = 4;  // an attribute that changes between size and read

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

// A new file beside the target, named ".<name>.tmp-XXXXXX" (which turns `/etc/app.conf` into
// `/etc/.app.conf.tmp-XXXXXX`) so that one left by a killed process is recognisable (a long
// name is cut so that the whole fits NAME_MAX). It is removed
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

// A FIFO or regular file that another user planted in a shared sticky directory: the kernel
// refuses root's own O_CREAT open of it there, so the save writes nothing into it (EACCES).
bool refusePlanted(int directory, const struct stat& file)
{
    if ((!S_ISFIFO(file.st_mode) && !S_ISREG(file.st_mode)) || trustedInDirectory(directory, file))
        return false;
    errno = EACCES;
    return true;
}

// The raw value of fd's extended attribute name; "" where it has none (an ACL or a label is
// never empty), or where its file system keeps no such attribute. nullopt (errno set) where it
// cannot be read.
std::optional<std::string> readAttribute(int fd, const char* name)
{
    for (int attempt = 0; attempt < kAttributeReadAttempts; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return errno == ENODATA || errno == EOPNOTSUPP ? std::optional<std::string>("")
                                                           : std::nullopt;
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t length = ::fgetxattr(fd, name, value.data(), value.size());
        if (length >= 0) {
            value.resize(static_cast<std::size_t>(length));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    errno = EAGAIN;
    return std::nullopt;
}

// The old file's access ACL and SELinux label, as the raw values of their attributes.
struct Access {
    std::string acl;
    std::string label;
};

// The access of the file open as fd; nullopt (errno set) where it cannot be read.
std::optional<Access> readAccess(int fd)
{
    std::optional<std::string> acl = readAccessAcl(fd);
    if (!acl)
        return std::nullopt;
    std::optional<std::string> label = readAttribute(fd, kLabelAttribute);
    if (!label)
        return std::nullopt;
    return Access{std::move(*acl), std::move(*label)};
}

// The access of target's file, read through a descriptor of it (O_NONBLOCK: a FIFO swapped in
// meanwhile does not hold the save up).
std::optional<Access> readAccessAt(const SaveTarget& target)
{
    const UniqueFd fd(retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd.valid())
        return std::nullopt;
    return readAccess(fd.get());
}

// An access ACL (the raw xattr value: a 4-byte header, then 8-byte entries of tag, permissions
// and id) with its owner, group-class and other entries set from mode as chmod(2) sets them:
// the group class is the mask where there is one, else the owning group's entry.
std::string aclWithMode(std::string acl, mode_t mode)
{
    bool hasMask = false;
    mapAclPermissions(acl, [&hasMask](std::uint16_t tag, std::uint16_t permissions) {
        hasMask = hasMask || tag == ACL_MASK;
        return permissions;
    });
    mapAclPermissions(acl, [hasMask, mode](std::uint16_t tag, std::uint16_t permissions) {
        const int shift = tag == ACL_USER_OBJ                           ? 6
                          : tag == (hasMask ? ACL_MASK : ACL_GROUP_OBJ) ? 3
                          : tag == ACL_OTHER                            ? 0
                                                                        : -1;
        return shift >= 0 ? static_cast<std::uint16_t>((mode >> shift) & 07) : permissions;
    });
    return acl;
}

// Gives the temporary file its access: the owner and group of rules, else the old file's
// (first: a change of owner clears the set-id bits); the old file's access ACL or none (so that
// an ACL inherited from the directory's default ACL goes; a new file keeps the inherited one);
// the mode of rules, else the old file's (after the ACL: where an ACL exists, the group bits
// are its mask; an ACL is set with the mode's bits already in it, so that the file is never
// wider than asked); and the old file's label where it has one. old is nullptr for a new file.
// False where they cannot all be given.
bool grantAccess(int fd, const struct stat* old, const Access& access, const ReplaceRules& rules)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    const struct stat& model = old != nullptr ? *old : now;
    const uid_t owner = rules.owner.value_or(model.st_uid);
    const gid_t group = rules.group.value_or(model.st_gid);
    if ((now.st_uid != owner || now.st_gid != group) && ::fchown(fd, owner, group) != 0)
        return false;
    const mode_t mode = rules.mode.value_or(model.st_mode & 07777);
    const std::string acl = rules.mode ? aclWithMode(access.acl, mode) : access.acl;
    const bool aclKept = old == nullptr || writeAccessAcl(fd, acl);
    if (!aclKept || ::fchmod(fd, mode) != 0)
        return false;
    return access.label.empty() ||
           ::fsetxattr(fd, kLabelAttribute, access.label.data(), access.label.size(), 0) == 0;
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

// A new file's blocks reserved for the text it is about to take: the old file's length, which a
// program saving its settings again mostly writes anew. On a file system that allocates blocks
// only when it writes the pages back (ext4's delayed allocation), the sync then finds them
// allocated in one piece, which made the replacing save of a large store on disk cheaper (the
// save/16MiB row of bench_lookup_save). tmpfs holds the text in memory pages, which reserving
// would only allocate before the write instead of in it. The reservation is a hint: where it
// fails (not supported, no space) the text is written without it, and the writes decide.
// Never more than the old file occupies: a sparse file of a terabyte reserves its few blocks,
// not a terabyte of the disk.
class Reservation {
public:
    Reservation(int fd, off_t length) : fd_(fd)
    {
        struct statfs fileSystem {};
        if (length <= 0 || ::fstatfs(fd, &fileSystem) != 0 || fileSystem.f_type == TMPFS_MAGIC)
            return;
        if (retryOnEintr([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); }) == 0)
            length_ = length;
    }

    // Releases what the text, now written, left of the reservation past its end: a cut to the
    // file's own length drops the blocks reserved beyond it. False (errno set) where it fails.
    bool releaseUnused() const
    {
        struct stat written {};
        if (length_ == 0)
            return true;
        return ::fstat(fd_, &written) == 0 &&
               (written.st_size >= length_ ||
                retryOnEintr([&] { return ::ftruncate(fd_, written.st_size); }) == 0);
    }

private:
    int fd_;
    off_t length_ = 0;  // 0: nothing reserved
};

// What to reserve for the text that replaces old: its length, or what its blocks hold where
// that is less.
off_t reservedFor(const struct stat& old)
{
    constexpr off_t kBlockUnit = 512;  // st_blocks counts in these, whatever the file system
    return std::min(old.st_size, static_cast<off_t>(old.st_blocks) * kBlockUnit);
}

enum class Outcome { kReplaced, kFailed, kWriteInPlace };

// After a failed step: writing in place can be no worse than replacing only where the step
// was refused for permission (or for the one further reason the step names). Space,
// descriptors, memory, I/O and a read-only file system would fail the same way in place,
// after the old text is gone.
Outcome inPlaceIfRefused(int alsoRefused = 0)
{
    const bool refused =
        errno == EACCES || errno == EPERM || (alsoRefused != 0 && errno == alsoRefused);
    return refused ? Outcome::kWriteInPlace : Outcome::kFailed;
}

Outcome replaceAtomically(const SaveTarget& target, const struct stat* old,
                          const ReplacementText& text, const ReplaceRules& rules)
{
    if (old != nullptr && !S_ISREG(old->st_mode))
        return Outcome::kWriteInPlace;  // devices, FIFOs and the like are written, not replaced
    // Root may rename over a file it could not open for writing; the save must not do that.
    if (old != nullptr && ::faccessat(target.directory.get(), target.name.c_str(), W_OK,
                                      AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return Outcome::kFailed;
    // The new file gets the old file's access, or under rules.like that file's; where the ACL or
    // label cannot be read, writing in place keeps the old file's.
    struct stat likeInfo {};
    if (rules.like >= 0 && ::fstat(rules.like, &likeInfo) != 0)
        return Outcome::kFailed;
    const struct stat* model = rules.like >= 0 ? &likeInfo : old;
    const std::optional<Access> access = rules.like >= 0  ? readAccess(rules.like)
                                         : old != nullptr ? readAccessAt(target)
                                                          : Access{};
    if (!access)
        return inPlaceIfRefused();
    TempFile temp(target);
    // A new file without an asked mode is created as fopen "w" creates one (the umask, or the
    // directory's default ACL, decides), even where an owner or group is asked for.
    const bool granted = model != nullptr || rules.setsAccess();
    const bool modeGiven = model != nullptr || rules.mode.has_value();
    if (!temp.create(modeGiven ? kPrivateMode & rules.mode.value_or(kPrivateMode) : kNewFileMode))
        return inPlaceIfRefused();
    if (granted && !grantAccess(temp.fd(), model, *access, rules))
        return inPlaceIfRefused(EOPNOTSUPP);  // a file system that cannot hold them
    const Reservation reservation(temp.fd(), old != nullptr ? reservedFor(*old) : 0);
    TextWriter out(temp.fd(), true);
    if (!text.writeTo(out) || !reservation.releaseUnused() || !temp.finish())
        return Outcome::kFailed;
    if (!temp.renameOverTarget())
        return inPlaceIfRefused(EBUSY);  // a file bind-mounted over another
    return syncDirectory(target.directory.get()) ? Outcome::kReplaced : Outcome::kFailed;
}

// Whether a regular file of length bytes would pass the file-size limit (RLIMIT_FSIZE), so that
// writing it would stop part-way (the reservation below does not check the limit).
bool exceedsFileSizeLimit(off_t length)
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           static_cast<rlim_t>(length) > limit.rlim_cur;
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

// Writes the file where it is. A regular file first gets the new length checked against the
// file-size limit and reserved, so that a full disk or the limit shows before the old text
// changes; it is then overwritten from its start, cut to the new length and synced. Other
// files (devices, FIFOs) are just written. What the open found is checked again: a FIFO or
// regular file planted meanwhile gets nothing. Under rules.only the open neither creates nor
// waits (a FIFO), and what it opened must be that file.
bool writeInPlace(const SaveTarget& target, const ReplacementText& text, const ReplaceRules& rules)
{
    const int followFlag = target.throughProcLink ? 0 : O_NOFOLLOW;
    const int onlyFlags = rules.only ? O_NONBLOCK : O_CREAT;
    UniqueFd fd(retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_WRONLY | O_CLOEXEC | followFlag | onlyFlags, kNewFileMode);
    }));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || refusePlanted(target.directory.get(), info))
        return false;
    if (!isTheOnlyFile(rules, &info)) {
        errno = ESTALE;
        return false;
    }
    // Written in place as before: a device or FIFO gets its text and nothing more.
    TextWriter out(fd.get(), false);
    if (!S_ISREG(info.st_mode))
        return text.writeTo(out) && fd.close();
    const auto length = static_cast<off_t>(text.length());
    if (exceedsFileSizeLimit(length)) {
        errno = EFBIG;
        return false;
    }
    if (length > 0 &&
        retryOnEintr([&] { return ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, length); }) != 0 &&
        errno != EOPNOTSUPP)
        return false;
    return text.writeTo(out) && retryOnEintr([&] { return ::ftruncate(fd.get(), length); }) == 0 &&
           retryOnEintr([&] { return ::fsync(fd.get()); }) == 0 && fd.close();
}

}  // namespace

bool TextWriter::write(std::string_view piece)
{
    if (!writeAll(fd_, piece))
        return false;
    const auto length = static_cast<off_t>(piece.size());
    if (startWriteBack_)
        ::sync_file_range(fd_, written_, length, SYNC_FILE_RANGE_WRITE);
    written_ += length;
    return true;
}

std::optional<std::string> readAccessAcl(int fd)
{
    return readAttribute(fd, kAccessAclAttribute);
}

bool writeAccessAcl(int fd, const std::string& acl)
{
    return acl.empty() ? ::fremovexattr(fd, kAccessAclAttribute) == 0 || errno == ENODATA ||
                             errno == EOPNOTSUPP
                       : ::fsetxattr(fd, kAccessAclAttribute, acl.data(), acl.size(), 0) == 0;
}

bool replaceFileAt(const SaveTarget& target, const ReplacementText& text, const ReplaceRules& rules)
{
    if (target.throughProcLink)
        return rules.mayWriteInPlace() && writeInPlace(target, text, rules);
    struct stat old {};
    const bool exists =
        ::fstatat(target.directory.get(), target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && S_ISLNK(old.st_mode)) {
        errno = ELOOP;  // a link appeared since the resolution: resolve again
        return false;
    }
    if (exists && refusePlanted(target.directory.get(), old))
        return false;
    if (!isTheOnlyFile(rules, exists ? &old : nullptr)) {
        errno = ESTALE;
        return false;
    }
    const Outcome outcome = replaceAtomically(target, exists ? &old : nullptr, text, rules);
    if (outcome == Outcome::kWriteInPlace)
        return rules.mayWriteInPlace() && writeInPlace(target, text, rules);
    return outcome == Outcome::kReplaced;
}

bool replaceFileAt(const SaveTarget& target, const std::vector<std::string>& chunks,
                   const ReplaceRules& rules)
{
    const ReplacementText text{
        [&chunks] {
            return std::accumulate(
                chunks.begin(), chunks.end(), std::size_t{0},
                [](std::size_t sum, const std::string& chunk) { return sum + chunk.size(); });
        },
        [&chunks](TextWriter& out) {
            return std::all_of(chunks.begin(), chunks.end(),
                               [&out](const std::string& chunk) { return out.write(chunk); });
        }};
    return replaceFileAt(target, text, rules);
}

bool replaceFile(const char* path, const ReplacementText& text)
{
    const std::optional<SaveTarget> target = resolveSaveTarget(path);
    return target && replaceFileAt(*target, text);
}

}  // namespace ORVAUtils
