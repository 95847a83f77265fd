// SPDX-License-Identifier: MIT
// How orvaconf reads FILE: a regular file up to the size it had when it was looked at, even
// while another process keeps appending to it (here a read that appends after every call, as a
// racing writer would), to its new end where it shrank, and a pipe to its end.
#include "common/unique_fd.h"
#include "file_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

namespace {

// The file that grows while it is read: every read of it appends kGrowth bytes to it, up to
// kMostGrowth in all (a reader that follows the growth then still ends, with the test failing).
constexpr std::size_t kGrowth = 4096;
constexpr std::size_t kMostGrowth = std::size_t{1} << 20;

struct Growing {
    dev_t device = 0;
    ino_t inode = 0;
    int appendFd = -1;
    std::size_t grown = 0;
};
Growing* growing = nullptr;

bool isGrowing(int fd)
{
    struct stat info {};
    return growing != nullptr && ::fstat(fd, &info) == 0 && info.st_dev == growing->device &&
           info.st_ino == growing->inode;
}

}  // namespace

// The tool's reads of the file land here (they are compiled into this program).
extern "C" ssize_t read(int fd, void* buffer, std::size_t count)
{
    using Read = ssize_t (*)(int, void*, std::size_t);
    static const auto next = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    const ssize_t result = next(fd, buffer, count);
    const int saved = errno;
    if (isGrowing(fd) && growing->grown < kMostGrowth) {
        const std::string more(kGrowth, 'x');
        if (::write(growing->appendFd, more.data(), more.size()) ==
            static_cast<ssize_t>(more.size()))
            growing->grown += more.size();
    }
    errno = saved;
    return result;
}

namespace {

const std::string kText = "[a]\nx=1\n" + std::string(100000, '#') + "\n";

class OrvaconfFileText : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        path_ = tmp_.write("grows.conf", kText);
    }
    void TearDown() override { growing = nullptr; }

    // From here on, every read of the file appends to it.
    void makeItGrow()
    {
        struct stat info {};
        ASSERT_EQ(::stat(path_.c_str(), &info), 0);
        append_ = ORVAUtils::UniqueFd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_TRUE(append_.valid());
        grower_ = Growing{info.st_dev, info.st_ino, append_.get(), 0};
        growing = &grower_;
    }

    TempDir tmp_;
    std::string path_;
    ORVAUtils::UniqueFd append_;
    Growing grower_;
};

TEST_F(OrvaconfFileText, AFileThatGrowsWhileReadIsReadToTheSizeItHadWhenOpened)
{
    const struct {
        const char* name;
        std::size_t from;  // the descriptor's position when the read begins
        std::function<bool(const std::string&, std::string&)> read;
    } cases[] = {
        {"by path (FILE, OTHER)", 0,
         [](const std::string& path, std::string& text) {
             return orvaconf::readPath(path.c_str(), text) == 0;
         }},
        {"by descriptor (standard input), from its position", 5,
         [](const std::string& path, std::string& text) {
             const ORVAUtils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
             return ::lseek(fd.get(), 5, SEEK_SET) == 5 && orvaconf::readDescriptor(fd.get(), text);
         }},
        {"as the edit reads it (its own fstat)", 0,
         [](const std::string& path, std::string& text) {
             const ORVAUtils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
             struct stat info {};
             return ::fstat(fd.get(), &info) == 0 &&
                    orvaconf::readRegularFile(fd.get(), static_cast<std::size_t>(info.st_size),
                                              text);
         }},
    };
    for (const auto& c : cases) {
        writeFile(path_, kText);
        makeItGrow();
        std::string text;
        EXPECT_TRUE(c.read(path_, text)) << c.name;
        growing = nullptr;
        EXPECT_EQ(text.size(), kText.size() - c.from) << c.name;
        EXPECT_EQ(text, kText.substr(c.from)) << c.name;
        EXPECT_GT(grower_.grown, 0u) << c.name << ": the file did not grow while it was read";
    }
}

TEST_F(OrvaconfFileText, AFileThatShrankEndsAtItsNewEnd)
{
    const ORVAUtils::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text = "kept:";
    ASSERT_TRUE(orvaconf::readRegularFile(fd.get(), kText.size() * 2, text));
    EXPECT_EQ(text, "kept:" + kText);
}

TEST_F(OrvaconfFileText, PipesAreReadToTheirEndAndDirectoriesRefused)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ORVAUtils::UniqueFd reading(ends[0]);
    {
        const ORVAUtils::UniqueFd writing(ends[1]);
        ASSERT_EQ(::write(writing.get(), "[a]\nx=1\n", 8), 8);
    }
    std::string text;
    EXPECT_TRUE(orvaconf::readDescriptor(reading.get(), text));
    EXPECT_EQ(text, "[a]\nx=1\n");
    EXPECT_EQ(orvaconf::readPath(tmp_.path().c_str(), text), EISDIR);
    EXPECT_EQ(orvaconf::readPath((tmp_ / "missing").c_str(), text), ENOENT);
}

}  // namespace
