// SPDX-License-Identifier: MIT
// The writer's narrower rules for a caller that has read the file: only that regular file is
// replaced or written in place (a FIFO, another file or a new one swapped in gets nothing, and
// a file gone meanwhile is not made again), and a file made like another gets that one's mode
// and is never written in place.
#include "conf/atomic_write.h"
#include "save_hooks.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

using ORVAUtils::ReplaceRules;
using ORVAUtils::UniqueFd;

class ReplaceRulesWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.ok());
        path = tmp.write("x.conf", "old\n");
        // Held open, as the caller holds the file it read, so that its inode is not reused.
        read.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const struct stat info = statOf(path);
        only.only = ReplaceRules::Identity{true, info.st_dev, info.st_ino};
    }
    void TearDown() override { saveHooks::reset(); }

    // Puts a FIFO at path in one rename, and returns a reader of it that never blocks.
    UniqueFd swapInFifo() const
    {
        const std::string fifo = tmp / "fifo";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_EQ(::rename(fifo.c_str(), path.c_str()), 0);
        return reader;
    }

    static bool replace(const std::string& target, const ReplaceRules& rules)
    {
        const auto resolved = ORVAUtils::resolveSaveTarget(target.c_str());
        errno = 0;
        return resolved && ORVAUtils::replaceFileAt(*resolved, {"secret\n"}, rules);
    }

    TempDir tmp;
    std::string path;
    UniqueFd read;
    ReplaceRules only;
};

TEST_F(ReplaceRulesWriter, OnlyTheFileReadIsReplaced)
{
    EXPECT_TRUE(replace(path, only));
    EXPECT_EQ(readFile(path), "secret\n");
    EXPECT_FALSE(replace(path, only)) << "the rename made another inode";
    EXPECT_EQ(errno, ESTALE);

    const std::string other = tmp.write("other", "other\n");
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    EXPECT_FALSE(replace(path, only));
    EXPECT_EQ(readFile(path), "other\n");

    ReplaceRules none;
    none.only = ReplaceRules::Identity{};
    EXPECT_FALSE(replace(path, none)) << "a file appeared where none was read";
    EXPECT_EQ(readFile(path), "other\n");
    EXPECT_TRUE(replace(tmp / "new.conf", none));
}

TEST_F(ReplaceRulesWriter, AFileGoneByTheReplaceIsNotMadeAgain)
{
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_FALSE(replace(path, only));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(listDir(tmp.path()), std::set<std::string>{});
}

// The directory refuses the temporary file, so the replace writes in place; the file goes
// just before that open.
TEST_F(ReplaceRulesWriter, AFileGoneBeforeTheInPlaceOpenIsNotMadeAgain)
{
    bool removed = false;
    saveHooks::beforeOpenat = [&](const char* name, int flags) {
        if ((flags & O_EXCL) != 0)
            return EACCES;
        if ((flags & O_ACCMODE) == O_WRONLY && std::string(name) == "x.conf")
            removed = ::unlink(path.c_str()) == 0;
        return 0;
    };
    EXPECT_FALSE(replace(path, only));
    EXPECT_TRUE(removed);
    EXPECT_EQ(listDir(tmp.path()), std::set<std::string>{});
}

TEST_F(ReplaceRulesWriter, AFifoSwappedInGetsNothing)
{
    const UniqueFd reader = swapInFifo();
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(replace(path, only));
    EXPECT_EQ(errno, ESTALE);
    char byte = 0;
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the FIFO got the text";
    EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode));
    // Through a /proc link the write is in place: the open finds the FIFO and writes nothing.
    const UniqueFd writerEnd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writerEnd.valid());
    EXPECT_FALSE(replace("/proc/self/fd/" + std::to_string(writerEnd.get()), only));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the FIFO got the text in place";
}

TEST_F(ReplaceRulesWriter, AFileMadeLikeAnotherGetsItsModeAndIsNeverWrittenInPlace)
{
    const std::string model = tmp.write("model", "");
    ASSERT_EQ(::chmod(model.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const UniqueFd modelFd(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(modelFd.valid());
    ReplaceRules like;
    like.like = modelFd.get();
    EXPECT_TRUE(replace(path, like));
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
    EXPECT_TRUE(replace(tmp / "fresh", like));
    EXPECT_EQ(statOf(tmp / "fresh").st_mode & 07777, 0640u);

    const UniqueFd reader = swapInFifo();
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(replace(path, like));
    char byte = 0;
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the FIFO got the text";
}

}  // namespace
