// SPDX-License-Identifier: MIT
#include "workdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

class WorkDir {
public:
    WorkDir()
    {
        const char* base = std::getenv("ORVAUTILS_BENCH_DIR");
        if (base == nullptr || *base == '\0')
            base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0')
            base = "/tmp";
        std::string pattern = std::string(base) + "/orvautils-bench-XXXXXX";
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

}  // namespace

std::string workPath(const std::string& name)
{
    static const WorkDir dir;
    return dir.path() + "/" + name;
}

}  // namespace bench
