// SPDX-License-Identifier: MIT
// Atomic file replacement: temporary file, fsync, rename, fsync of the directory; writing in
// place where the file system or the file's kind does not allow that.
#include "conf/atomic_write.h"

#include "common/retry.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace ORVAUtils {

namespace {

constexpr int kMaxSymlinkHops = 40;    // the kernel's own limit before ELOOP
constexpr int kTempNameAttempts = 16;  // names are random: a clash is rare, a run of them odd
constexpr std::size_t kTempSuffixLength = 6;
constexpr mode_t kNewFileMode = 0666;  // what fopen "w" asks for; the umask applies
constexpr mode_t kPrivateMode = 0600;  // until the old file's owner and mode are copied

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = retryOnEintr([&] { return ::write(fd, text.data(), text.size()); });
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool writeChunks(int fd, const std::vector<std::string>& chunks)
{
    return std::all_of(chunks.begin(), chunks.end(),
                       [fd](const std::string& chunk) { return writeAll(fd, chunk); });
}

// "dir/" for "dir/name", "" for a bare name.
std::string directoryPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that is to be replaced: path with its symbolic links followed.
struct Target {
    std::string path;
    bool exists = false;
    struct stat info {};
};

// /proc/self/fd/N and its kin name open files, not paths: replacing the file one points at
// would leave the descriptor's owner writing to the old file, so such a target is written.
bool isProcLink(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct statfs fileSystem {};
    return !fd.valid() || ::fstatfs(fd.get(), &fileSystem) != 0 ||
           fileSystem.f_type == PROC_SUPER_MAGIC;
}

// Follows symbolic links from path to the file they end at, which may be missing. nullopt
// where the path is to be written in place instead: the links cannot be followed (the open
// then reports why), or one of them is a /proc link.
std::optional<Target> resolveTarget(const char* path)
{
    Target target;
    target.path = path;
    for (int hops = 0; hops <= kMaxSymlinkHops; ++hops) {
        if (target.path.empty() || target.path.back() == '/')
            return std::nullopt;
        if (::lstat(target.path.c_str(), &target.info) != 0) {
            if (errno != ENOENT)
                return std::nullopt;
            target.exists = false;
            return target;
        }
        target.exists = true;
        if (!S_ISLNK(target.info.st_mode))
            return target;
        if (isProcLink(target.path))
            return std::nullopt;
        std::string link(static_cast<std::size_t>(target.info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(target.path.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size())
            return std::nullopt;  // unreadable, or changed while we looked
        link.resize(static_cast<std::size_t>(length));
        target.path = link.front() == '/' ? link : directoryPart(target.path) + link;
    }
    return std::nullopt;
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
// process is recognisable. It is removed again unless it was renamed over the target.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    bool create(const std::string& target, mode_t mode)
    {
        const std::size_t nameStart = target.rfind('/') + 1;  // npos + 1 == 0
        const std::string prefix =
            target.substr(0, nameStart) + "." + target.substr(nameStart) + ".tmp-";
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            std::string candidate = prefix + randomSuffix(attempt);
            const int fd = retryOnEintr([&] {
                return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            });
            if (fd >= 0) {
                fd_.reset(fd);
                path_ = std::move(candidate);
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

    bool renameOver(const std::string& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    UniqueFd fd_;
    std::string path_;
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

// Makes the rename durable. A directory that may be written but not read cannot be opened
// for this; the rename then stands as the file system keeps it. EINVAL: the file system
// does not sync directories.
bool syncDirectory(const std::string& directory)
{
    const char* path = directory.empty() ? "." : directory.c_str();
    UniqueFd fd(retryOnEintr([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.valid())
        return true;
    return retryOnEintr([&] { return ::fsync(fd.get()); }) == 0 || errno == EINVAL;
}

enum class Outcome { Replaced, Failed, WriteInPlace };

Outcome replaceAtomically(const Target& target, const std::vector<std::string>& chunks)
{
    if (target.exists && !S_ISREG(target.info.st_mode))
        return Outcome::WriteInPlace;  // devices, FIFOs and the like are written, not replaced
    // Root may rename over a file it could not open for writing; the save must not do that.
    if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        return Outcome::Failed;
    TempFile temp;
    if (!temp.create(target.path, target.exists ? kPrivateMode : kNewFileMode))
        return Outcome::WriteInPlace;
    if (target.exists && !copyOwnerAndMode(temp.fd(), target.info))
        return Outcome::WriteInPlace;
    if (!writeChunks(temp.fd(), chunks) || !temp.finish())
        return Outcome::Failed;
    if (!temp.renameOver(target.path))
        return Outcome::WriteInPlace;  // e.g. a file bind-mounted over another
    return syncDirectory(directoryPart(target.path)) ? Outcome::Replaced : Outcome::Failed;
}

// Truncates and writes the file as fopen "w" would; syncs it when it is a regular file.
bool writeInPlace(const char* path, const std::vector<std::string>& chunks)
{
    UniqueFd fd(retryOnEintr(
        [&] { return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode); }));
    if (!fd.valid())
        return false;
    struct stat info {};
    if (!writeChunks(fd.get(), chunks) || ::fstat(fd.get(), &info) != 0)
        return false;
    if (S_ISREG(info.st_mode) && retryOnEintr([&] { return ::fsync(fd.get()); }) != 0)
        return false;
    return fd.close();
}

}  // namespace

bool replaceFile(const char* path, const std::vector<std::string>& chunks)
{
    if (const std::optional<Target> target = resolveTarget(path)) {
        const Outcome outcome = replaceAtomically(*target, chunks);
        if (outcome != Outcome::WriteInPlace)
            return outcome == Outcome::Replaced;
    }
    return writeInPlace(path, chunks);
}

}  // namespace ORVAUtils
