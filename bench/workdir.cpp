// SPDX-License-Identifier: MIT
#include "workdir.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace bench {
namespace {

// Owns one uniquely named directory: the constructor makes it or throws, and the destructor
// deletes the whole tree, so a copy would delete a path it shares.
class WorkDir {
public:
    WorkDir()
    {
        const char* base = std::getenv("ORVAUTILS_BENCH_DIR");
        // An empty variable counts as unset, so the search moves on to the next candidate.
        if (base == nullptr || *base == '\0')
            base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0')
            base = "/tmp";
        std::string pattern = std::string(base) + "/orvautils-bench-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
        // copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot create a directory under " + std::string(base));
        path_ = name.data();
    }
    ~WorkDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Unmounted before the run's directory is removed: it is made after it, so it ends first.
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(std::string path) : path_(std::move(path))
    {
        // mount runs only if mkdir succeeded; a failure of either empties path_, which the
        // destructor and tmpfsPath read as not mounted.
        if (::mkdir(path_.c_str(), 0700) != 0 ||
            ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "size=1g,mode=0700") != 0)
            path_.clear();
    }
    ~PrivateTmpfs()
    {
        if (!path_.empty())
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::string workPath(const std::string& name)
{
    static const WorkDir dir;
    return dir.path() + "/" + name;
}

std::string tmpfsPath(const std::string& name)
{
    // Evaluating the argument completes the static in workPath first, and statics are destroyed in
    // reverse order, so the unmount comes before the tree is deleted.
    static const PrivateTmpfs tmpfs(workPath("tmpfs"));
    return tmpfs.path().empty() ? "" : tmpfs.path() + "/" + name;
}

}  // namespace bench
