// SPDX-License-Identifier: MIT
#include "conf/save_target.h"

#include "common/retry.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace ORVAUtils {

namespace {

constexpr int kMaxSymlinkHops = 40;  // the kernel's own limit before ELOOP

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

}  // namespace

// setfsuid with an invalid uid changes nothing and returns the uid the kernel checks against.
bool trustedInDirectory(int directory, const struct stat& file)
{
    const auto fsuid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    if (file.st_uid == fsuid)
        return true;
    struct stat parent {};
    if (::fstat(directory, &parent) != 0)
        return false;
    return (parent.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
           parent.st_uid == file.st_uid;
}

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
            if (!trustedInDirectory(directory.get(), info)) {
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

}  // namespace ORVAUtils
