// SPDX-License-Identifier: MIT
// Saves in a hostile environment: a full file system, links and files planted by another
// user, a directory swapped while the save runs, the old file's ACL and label, a file
// bind-mounted over another, and the order of the steps that make a save durable.
// Whatever happens, the target keeps its old text byte for byte or gets the new one, and no
// file appears anywhere else.
#include "conf/atomic_write.h"
#include "conf_contents.h"
#include "save_hooks.h"
#include "test_support.h"

#include <orvautils/ConfParser.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using ORVAUtils::ConfParser;

namespace {

const std::string kOldText = "[old]\nkept=1\n";

// A store whose text is far larger than the free room of the small file systems below.
void fillLarge(ConfParser& conf)
{
    for (int i = 0; i < 100; ++i)
        conf.setValue("section" + std::to_string(i), "key", std::string(2000, 'v'), true);
}

// Names that a save may have left: ".<name>.tmp-XXXXXX".
std::set<std::string> temporaryFiles(const std::string& directory)
{
    std::set<std::string> found;
    for (const std::string& name : listDir(directory))
        if (name.find(".tmp-") != std::string::npos)
            found.insert(name);
    return found;
}

// A store to save, its text, and a private directory; the hooks record afresh.
class SavedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        saveHooks::reset();
        fillLarge(store);
        newText = saveToMemory(store).second;
    }
    void TearDown() override { saveHooks::reset(); }

    TempDir dir;
    ConfParser store;
    std::string newText;
};

// The attacker is the user nobody; the saving process is root.
class ConfSaveAttackNeedsRoot : public SavedStore {
protected:
    void SetUp() override
    {
        SavedStore::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the attacks are made as another user (nobody)";
        nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            GTEST_SKIP() << "no user 'nobody' here to attack as";
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0) << "nobody must reach the files";
    }

    std::string makeDirectory(const std::string& name, mode_t mode, uid_t owner = 0)
    {
        std::string path = dir / name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : nobody->pw_gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    void makeLink(const std::string& target, const std::string& link, uid_t owner)
    {
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
        ASSERT_EQ(::lchown(link.c_str(), owner, owner == 0 ? 0 : nobody->pw_gid), 0);
    }

    const passwd* nobody = nullptr;
};

// --- The steps that make a save durable, in their order -------------------------------------

using ConfSaveAttackOrder = SavedStore;

TEST_F(ConfSaveAttackOrder, TemporaryFileSyncedBeforeTheRenameAndTheDirectoryAfter)
{
    const std::string path = dir / "x.conf";
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "over an old file" : "a new file");
        if (exists)
            writeFile(path, kOldText);
        else
            ::unlink(path.c_str());
        saveHooks::reset();
        EXPECT_EQ(store.saveFile(path.c_str()), 1);
        EXPECT_EQ(saveHooks::calls,
                  (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
        EXPECT_TRUE(sameText(readFile(path), newText));
    }
}

TEST_F(ConfSaveAttackOrder, FailedDirectorySyncReturnsZeroWithTheNewTextInPlace)
{
    const std::string path = dir / "x.conf";
    writeFile(path, kOldText);
    saveHooks::directoryFsyncErrno = EIO;
    EXPECT_EQ(store.saveFile(path.c_str()), 0) << "the rename is not known to be durable";
    EXPECT_TRUE(sameText(readFile(path), newText)) << "the new text is in place all the same";
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"x.conf"});
}

TEST_F(ConfSaveAttackOrder, FailedFileSyncLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string path = dir / "x.conf";
    writeFile(path, kOldText);
    saveHooks::fileFsyncErrno = EIO;
    EXPECT_EQ(store.saveFile(path.c_str()), 0);
    EXPECT_TRUE(sameText(readFile(path), kOldText));
    EXPECT_EQ(saveHooks::calls, std::vector<std::string>{"fsync file"}) << "no rename after it";
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"x.conf"});
}

// The directory refuses the temporary file, so the save writes in place: one sync of the file,
// whose failure the save reports.
TEST_F(ConfSaveAttackOrder, WritingInPlaceSyncsTheFileOnce)
{
    const std::string path = dir / "x.conf";
    for (const int syncErrno : {0, EIO}) {
        SCOPED_TRACE(syncErrno);
        writeFile(path, kOldText);
        const ino_t inode = statOf(path).st_ino;
        saveHooks::reset();
        saveHooks::beforeOpenat = [](const char*, int flags) {
            return (flags & O_EXCL) != 0 ? EACCES : 0;
        };
        saveHooks::fileFsyncErrno = syncErrno;
        EXPECT_EQ(store.saveFile(path.c_str()), syncErrno == 0 ? 1 : 0);
        EXPECT_EQ(saveHooks::calls, std::vector<std::string>{"fsync file"});
        EXPECT_TRUE(sameText(readFile(path), newText));
        EXPECT_EQ(statOf(path).st_ino, inode) << "written in place";
    }
}

// --- The temporary file written out: its blocks reserved, its write-back started early ---------

using ConfSaveAttackWriteOut = SavedStore;

// Whether path lies on a tmpfs, where a replacing save reserves nothing.
bool onTmpfs(const std::string& path)
{
    struct statfs fileSystem {};
    return ::statfs(path.c_str(), &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
}

// The bytes of blocks that path's file holds beyond its length, rounded up to whole blocks.
long long blocksPastTheEnd(const std::string& path)
{
    const struct stat info = statOf(path);
    const long long block = info.st_blksize;
    return static_cast<long long>(info.st_blocks) * 512 -
           (info.st_size + block - 1) / block * block;
}

// A refused reservation (none on this file system, no space, an I/O error) is not tried again
// and decides nothing: the same text and the same durable steps.
TEST_F(ConfSaveAttackWriteOut, RefusedReservationStillSavesTheWholeText)
{
    const std::string path = dir / "x.conf";
    for (const int refused : {EOPNOTSUPP, ENOSPC, EIO}) {
        SCOPED_TRACE(refused);
        writeFile(path, newText);
        saveHooks::reset();
        saveHooks::fallocateErrno = refused;
        EXPECT_EQ(store.saveFile(path.c_str()), 1);
        EXPECT_EQ(saveHooks::fallocateCalls, onTmpfs(dir.path()) ? 0 : 1);
        EXPECT_EQ(saveHooks::calls,
                  (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
        EXPECT_TRUE(sameText(readFile(path), newText));
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"x.conf"});
    }
}

// Whatever the old file's length, the new file holds its text and no block reserved past it.
TEST_F(ConfSaveAttackWriteOut, NothingIsLeftReservedPastTheText)
{
    const std::string path = dir / "x.conf";
    const std::string shorter = newText.substr(0, newText.size() / 3);
    for (const std::string& old : {newText + newText + newText, newText, shorter}) {
        SCOPED_TRACE(std::to_string(old.size()) + " bytes before, " +
                     std::to_string(newText.size()) + " after");
        writeFile(path, old);
        saveHooks::reset();
        EXPECT_EQ(store.saveFile(path.c_str()), 1);
        EXPECT_TRUE(sameText(readFile(path), newText));
        EXPECT_LE(blocksPastTheEnd(path), 0);
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"x.conf"});
    }
}

// A sparse old file reserves only the blocks it holds: its length is no bound on what it takes.
TEST_F(ConfSaveAttackWriteOut, SparseOldFileReservesOnlyItsBlocks)
{
    if (onTmpfs(dir.path()))
        GTEST_SKIP() << "a replacing save on tmpfs reserves nothing";
    const std::string path = dir / "x.conf";
    writeFile(path, newText);
    constexpr off_t kTerabyte = off_t{1} << 40;
    if (::truncate(path.c_str(), kTerabyte) != 0)
        GTEST_SKIP() << "no file of a terabyte here: " << std::strerror(errno);
    const off_t held = static_cast<off_t>(statOf(path).st_blocks) * 512;
    saveHooks::reset();
    EXPECT_EQ(store.saveFile(path.c_str()), 1);
    EXPECT_EQ(saveHooks::fallocateCalls, 1);
    EXPECT_LE(saveHooks::fallocateLargest, held);
    EXPECT_TRUE(sameText(readFile(path), newText));
}

// Each piece's write-back is started as soon as it is written into the temporary file; a failure
// to start it decides nothing (the fsync does). A file written in place gets no such call.
TEST_F(ConfSaveAttackWriteOut, WriteBackStartedEarlyDecidesNothing)
{
    const std::string path = dir / "x.conf";
    for (const int refused : {0, EIO}) {
        SCOPED_TRACE(refused);
        writeFile(path, kOldText);
        saveHooks::reset();
        saveHooks::syncFileRangeErrno = refused;
        EXPECT_EQ(store.saveFile(path.c_str()), 1);
        EXPECT_GE(saveHooks::syncFileRangeCalls, 1);
        EXPECT_EQ(saveHooks::calls,
                  (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
        EXPECT_TRUE(sameText(readFile(path), newText));
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"x.conf"});
    }
    writeFile(path, kOldText);
    saveHooks::reset();
    saveHooks::beforeOpenat = [](const char*, int flags) {
        return (flags & O_EXCL) != 0 ? EACCES : 0;
    };
    EXPECT_EQ(store.saveFile(path.c_str()), 1);
    EXPECT_EQ(saveHooks::syncFileRangeCalls, 0) << "written in place as before";
    EXPECT_TRUE(sameText(readFile(path), newText));
}

// --- A full file system ----------------------------------------------------------------------

// Mounts in the test's own directory, unmounted at the end.
class ConfSaveAttackMountsNeedsRoot : public ConfSaveAttackNeedsRoot {
protected:
    void TearDown() override
    {
        for (const std::string& mount : mounts)
            ::umount2(mount.c_str(), MNT_DETACH);
        ConfSaveAttackNeedsRoot::TearDown();
    }

    // A tmpfs of 256 KiB and 32 inodes at dir/name, its root owned by root with mode 0755.
    // nullopt, with the reason in skipReason, where no mount can be made here.
    std::optional<std::string> mountTmpfs(const std::string& name)
    {
        const std::string path = dir / name;
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
        if (!mount("orvautils-test", path, "tmpfs", MS_NOSUID | MS_NODEV,
                   "size=256k,nr_inodes=32,mode=0755"))
            return std::nullopt;
        return path;
    }

    // Mounts source (a file or a directory) over target; false, with the reason in skipReason,
    // where no mount can be made here.
    bool bindMount(const std::string& source, const std::string& target)
    {
        return mount(source.c_str(), target, nullptr, MS_BIND, nullptr);
    }

    std::vector<std::string> mounts;
    std::string skipReason;

private:
    bool mount(const char* source, const std::string& target, const char* type, unsigned long flags,
               const char* options)
    {
        // In a mount namespace of this process's own, so that a test killed half-way leaves
        // no mount behind on the machine.
        static const int privateMounts =
            ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                ? 0
                : errno;
        if (privateMounts != 0) {
            skipReason = std::string("private mount namespace: ") + std::strerror(privateMounts) +
                         " (needs CAP_SYS_ADMIN)";
            return false;
        }
        if (::mount(source, target.c_str(), type, flags, options) != 0) {
            skipReason = std::string("mount: ") + std::strerror(errno) + " (needs CAP_SYS_ADMIN)";
            return false;
        }
        mounts.push_back(target);
        return true;
    }
};

// Small file systems that a test fills up.
class ConfSaveAttackFullFileSystemNeedsRoot : public ConfSaveAttackMountsNeedsRoot {
protected:
    // Takes every free block of the file system that holds directory.
    static void fillSpace(const std::string& directory)
    {
        const int fd =
            ::open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int full = errno;
        ::close(fd);
        ASSERT_EQ(full, ENOSPC);
    }

    // Takes every free inode of the file system that holds directory.
    static void fillInodes(const std::string& directory)
    {
        for (int i = 0;; ++i) {
            const int fd = ::open((directory + "/inode" + std::to_string(i)).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                return;
            }
            ::close(fd);
        }
    }
};

TEST_F(ConfSaveAttackFullFileSystemNeedsRoot, SaveReturnsZeroAndKeepsTheOldFileByteForByte)
{
    struct Case {
        const char* what;
        bool noSpace;
        bool noInodes;
        int largeSections;  // a store of this many 2000-byte sections instead, when not 0
    };
    const Case cases[] = {
        {"no space left", true, false, 0},
        {"no inodes left", false, true, 0},
        {"neither space nor inodes left", true, true, 0},
        // Written buffer by buffer, the text fills the file system part-way through.
        {"less space than the text", false, false, 1000},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> mount = mountTmpfs("fs" + std::to_string(index++));
        if (!mount)
            GTEST_SKIP() << skipReason;
        const std::string path = *mount + "/x.conf";
        writeFile(path, kOldText);
        const ino_t inode = statOf(path).st_ino;
        if (c.noSpace)
            fillSpace(*mount);
        if (c.noInodes)
            fillInodes(*mount);
        const std::set<std::string> before = listDir(*mount);
        ConfParser large;
        for (int i = 0; i < c.largeSections; ++i)
            large.setValue("section" + std::to_string(i), "key", std::string(2000, 'v'), true);

        EXPECT_EQ((c.largeSections != 0 ? large : store).saveFile(path.c_str()), 0);
        EXPECT_TRUE(sameText(readFile(path), kOldText));
        EXPECT_EQ(statOf(path).st_ino, inode);
        EXPECT_EQ(listDir(*mount), before) << "nothing made, nothing left";
    }
}

// The fallback to writing in place (a directory that refuses a new file to nobody) reserves
// the new length before it changes a byte: a full disk leaves the old text whole.
TEST_F(ConfSaveAttackFullFileSystemNeedsRoot, WritingInPlaceReservesTheSpaceFirst)
{
    const std::optional<std::string> mount = mountTmpfs("fs");
    if (!mount)
        GTEST_SKIP() << skipReason;
    const std::string path = *mount + "/x.conf";
    writeFile(path, kOldText);
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fillSpace(*mount);

    EXPECT_EQ(asNobody([&] { return store.saveFile(path.c_str()); }), 0);
    EXPECT_TRUE(sameText(readFile(path), kOldText));

    // With room again, the same fallback writes the whole new text in place.
    ASSERT_EQ(::unlink((*mount + "/filler").c_str()), 0);
    const ino_t inode = statOf(path).st_ino;
    EXPECT_EQ(asNobody([&] { return store.saveFile(path.c_str()); }), 1);
    EXPECT_EQ(statOf(path).st_ino, inode) << "written in place";
    EXPECT_TRUE(sameText(readFile(path), newText));
}

// A rename over a mount point fails with EBUSY: the file is then written where it is.
TEST_F(ConfSaveAttackMountsNeedsRoot, FileBindMountedOverAnotherIsWrittenInPlace)
{
    const std::string source = dir / "real.conf";
    const std::string path = dir / "x.conf";
    writeFile(source, kOldText);
    writeFile(path, "covered\n");
    if (!bindMount(source, path))
        GTEST_SKIP() << skipReason;
    const ino_t inode = statOf(source).st_ino;

    EXPECT_EQ(store.saveFile(path.c_str()), 1);
    EXPECT_EQ(statOf(path).st_ino, inode) << "still the mounted file";
    EXPECT_TRUE(sameText(readFile(source), newText));
    EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"real.conf", "x.conf"}));
}

// --- Links planted by another user -----------------------------------------------------------

// A file that stands in for one of root's, and a link to it in a directory of each kind.
struct PlantedLink {
    const char* what;
    mode_t directoryMode;
    bool directoryOfNobody;
    bool linkOfNobody;
    bool followed;  // what the kernel's protected-symlinks rule allows
};

void PrintTo(const PlantedLink& c, std::ostream* out)
{
    *out << c.what;
}

class ConfSaveAttackLinkNeedsRoot : public ConfSaveAttackNeedsRoot,
                                    public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(ConfSaveAttackLinkNeedsRoot, FollowedOnlyWhereTheKernelRuleAllows)
{
    const PlantedLink& c = GetParam();
    const std::string victim = dir / "victim.conf";
    writeFile(victim, kOldText);
    const std::string shared =
        makeDirectory("shared", c.directoryMode, c.directoryOfNobody ? nobody->pw_uid : 0);
    const std::string path = shared + "/x.conf";
    makeLink(victim, path, c.linkOfNobody ? nobody->pw_uid : 0);

    EXPECT_EQ(store.saveFile(path.c_str()), c.followed ? 1 : 0);
    EXPECT_TRUE(sameText(readFile(victim), c.followed ? newText : kOldText));
    EXPECT_TRUE(S_ISLNK(statOf(path).st_mode)) << "the link stays a link";
    EXPECT_EQ(listDir(shared), std::set<std::string>{"x.conf"});
    EXPECT_EQ(temporaryFiles(dir.path()), std::set<std::string>{});

    errno = 0;
    const std::optional<ORVAUtils::SaveTarget> target = ORVAUtils::resolveSaveTarget(path.c_str());
    ASSERT_EQ(target.has_value(), c.followed);
    if (target) {
        EXPECT_EQ(target->name, "victim.conf");
        struct stat directory {};
        ASSERT_EQ(::fstat(target->directory.get(), &directory), 0);
        EXPECT_EQ(directory.st_ino, statOf(dir.path()).st_ino) << "the victim's directory";
    } else {
        EXPECT_EQ(errno, EACCES);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfSaveAttackLinkNeedsRoot,
    ::testing::Values(
        PlantedLink{"another user's link in a sticky world-writable directory", 01777, false, true,
                    false},
        PlantedLink{"own link in a sticky world-writable directory", 01777, false, false, true},
        PlantedLink{"own link in another user's sticky world-writable directory", 01777, true,
                    false, true},
        PlantedLink{"link of the sticky directory's owner", 01777, true, true, true},
        PlantedLink{"another user's link in a sticky directory writable by its group", 01770, false,
                    true, true},
        PlantedLink{"another user's link in a world-writable directory that is not sticky", 0777,
                    false, true, true}),
    [](const ::testing::TestParamInfo<PlantedLink>& param) { return std::to_string(param.index); });

// The rule holds for every link on the way: one that names a directory, and one reached
// through another link.
TEST_F(ConfSaveAttackNeedsRoot, EveryLinkOnTheWayIsChecked)
{
    const std::string victims = makeDirectory("victims", 0755);
    writeFile(victims + "/x.conf", kOldText);
    const std::string shared = makeDirectory("shared", 01777);
    makeLink(victims, shared + "/sub", nobody->pw_uid);
    makeLink(victims + "/x.conf", shared + "/x.conf", nobody->pw_uid);
    const std::string safe = makeDirectory("safe", 0755);
    makeLink(shared + "/x.conf", safe + "/chain.conf", 0);

    for (const std::string& path : {shared + "/sub/x.conf", safe + "/chain.conf"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(store.saveFile(path.c_str()), 0);
        EXPECT_TRUE(sameText(readFile(victims + "/x.conf"), kOldText));
        EXPECT_EQ(listDir(victims), std::set<std::string>{"x.conf"});
        EXPECT_EQ(listDir(shared), (std::set<std::string>{"sub", "x.conf"}));
        EXPECT_EQ(listDir(safe), std::set<std::string>{"chain.conf"});
    }
}

// --- Files planted by another user -----------------------------------------------------------

// A FIFO or regular file at the save's path before the save, in a directory of each kind.
struct PlantedFile {
    const char* what;
    mode_t directoryMode;
    bool directoryOfNobody;
    bool fileOfNobody;
    bool fifo;
    bool written;  // what the kernel's protected-fifos and protected-regular rules allow
};

void PrintTo(const PlantedFile& c, std::ostream* out)
{
    *out << c.what;
}

class ConfSaveAttackPlantedFileNeedsRoot : public ConfSaveAttackNeedsRoot,
                                           public ::testing::WithParamInterface<PlantedFile> {};

TEST_P(ConfSaveAttackPlantedFileNeedsRoot, WrittenOnlyWhereTheKernelRuleAllows)
{
    const PlantedFile& c = GetParam();
    const std::string shared =
        makeDirectory("shared", c.directoryMode, c.directoryOfNobody ? nobody->pw_uid : 0);
    const std::string path = shared + "/x.conf";
    ConfParser secret;  // small enough for a pipe's buffer
    secret.setValue("db", "password", "hunter2", true);
    const std::string text = saveToMemory(secret).second;
    ORVAUtils::UniqueFd reader;
    if (c.fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        reader.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.valid()) << "a reader, so that a write does not block";
    } else {
        writeFile(path, kOldText);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const uid_t owner = c.fileOfNobody ? nobody->pw_uid : 0;
    ASSERT_EQ(::chown(path.c_str(), owner, c.fileOfNobody ? nobody->pw_gid : 0), 0);
    const ino_t inode = statOf(path).st_ino;

    EXPECT_EQ(secret.saveFile(path.c_str()), c.written ? 1 : 0);
    if (c.fifo) {
        std::string received(4096, '\0');
        const ssize_t length = ::read(reader.get(), received.data(), received.size());
        received.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        EXPECT_EQ(received, c.written ? text : "");
        EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode));
    } else {
        EXPECT_EQ(readFile(path), c.written ? text : kOldText);
        if (!c.written) {
            EXPECT_EQ(statOf(path).st_ino, inode);
            EXPECT_EQ(statOf(path).st_uid, owner);
        }
    }
    EXPECT_EQ(listDir(shared), std::set<std::string>{"x.conf"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfSaveAttackPlantedFileNeedsRoot,
    ::testing::Values(
        PlantedFile{"another user's FIFO in a sticky world-writable directory", 01777, false, true,
                    true, false},
        PlantedFile{"another user's file in a sticky world-writable directory", 01777, false, true,
                    false, false},
        PlantedFile{"own FIFO in a sticky world-writable directory", 01777, false, false, true,
                    true},
        PlantedFile{"own file in a sticky world-writable directory", 01777, false, false, false,
                    true},
        PlantedFile{"own file in another user's sticky world-writable directory", 01777, true,
                    false, false, true},
        PlantedFile{"file of the sticky directory's owner", 01777, true, true, false, true},
        PlantedFile{"another user's file in a sticky directory writable by its group", 01770, false,
                    true, false, true},
        PlantedFile{"another user's file in a world-writable directory that is not sticky", 0777,
                    false, true, false, true}),
    [](const ::testing::TestParamInfo<PlantedFile>& param) { return std::to_string(param.index); });

// Between the save's look at the old file and its open for writing in place, the name is
// swapped for a link (which the open must not follow) or for a file that another user owns
// in a shared sticky directory (which must get nothing). The directory refuses the temporary
// file (a stand-in for one that the process may not write), so the save writes in place.
TEST_F(ConfSaveAttackNeedsRoot, FileSwappedInBeforeTheInPlaceOpenGetsNothing)
{
    struct Case {
        const char* what;
        mode_t directoryMode;
        bool link;
    };
    int index = 0;
    for (const Case& c : {Case{"a link to another file", 0755, true},
                          Case{"another user's file in a sticky directory", 01777, false}}) {
        SCOPED_TRACE(c.what);
        const std::string shared = makeDirectory("d" + std::to_string(index), c.directoryMode);
        const std::string path = shared + "/x.conf";
        const std::string other = dir / ("other" + std::to_string(index++) + ".conf");
        writeFile(path, kOldText);
        writeFile(other, kOldText);
        ASSERT_EQ(::chown(other.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
        bool swapped = false;
        saveHooks::beforeOpenat = [&](const char* name, int flags) {
            if ((flags & O_EXCL) != 0)
                return EACCES;
            if ((flags & O_CREAT) != 0 && std::string(name) == "x.conf" && !swapped) {
                swapped = true;
                const bool done = c.link ? ::unlink(path.c_str()) == 0 &&
                                               ::symlink(other.c_str(), path.c_str()) == 0
                                         : ::rename(other.c_str(), path.c_str()) == 0;
                EXPECT_TRUE(done) << std::strerror(errno);
            }
            return 0;
        };

        EXPECT_EQ(store.saveFile(path.c_str()), 0);
        saveHooks::beforeOpenat = nullptr;
        EXPECT_TRUE(swapped);
        EXPECT_TRUE(sameText(readFile(path), kOldText)) << "nothing written into it";
        EXPECT_EQ(S_ISLNK(statOf(path).st_mode), c.link);
        EXPECT_EQ(listDir(shared), std::set<std::string>{"x.conf"});
    }
}

// --- The old file's ACL and label ------------------------------------------------------------

// The kernel's form of an ACL in its extended attribute: a version, then entries of a tag,
// permission bits and an id, little-endian, sorted by tag and id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xffffffff;
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";
constexpr const char* kLabel = "security.selinux";

std::string aclAttribute(const std::vector<AclEntry>& entries)
{
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// The attribute's value, or nullopt where the file has none.
std::optional<std::string> attributeOf(const std::string& path, const char* name)
{
    std::string value(4096, '\0');
    const ssize_t length = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (length < 0)
        return std::nullopt;
    value.resize(static_cast<std::size_t>(length));
    return value;
}

// Root saves a root:nogroup file whose access another user may not widen.
class ConfSaveAttackKeptAccessNeedsRoot : public ConfSaveAttackNeedsRoot {
protected:
    void SetUp() override
    {
        ConfSaveAttackNeedsRoot::SetUp();
        if (IsSkipped())
            return;
        nogroup = nobody->pw_gid;
        // Read for the user nobody alone; the owning group gets nothing, though the mode's
        // group bits (the mask) say read.
        narrowAcl = aclAttribute({{kAclUserObj, 6, kAclNoId},
                                  {kAclUser, 4, nobody->pw_uid},
                                  {kAclGroupObj, 0, kAclNoId},
                                  {kAclMask, 4, kAclNoId},
                                  {kAclOther, 0, kAclNoId}});
        // Read and write for the user nobody on every new file.
        wideDefaultAcl = aclAttribute({{kAclUserObj, 7, kAclNoId},
                                       {kAclUser, 6, nobody->pw_uid},
                                       {kAclGroupObj, 5, kAclNoId},
                                       {kAclMask, 7, kAclNoId},
                                       {kAclOther, 0, kAclNoId}});
        const std::string probe = dir.write("probe", "");
        for (const auto& [name, value] : {std::pair(kAccessAcl, narrowAcl), {kLabel, label}})
            if (::lsetxattr(probe.c_str(), name, value.data(), value.size(), 0) != 0)
                GTEST_SKIP() << "the test directory's file system keeps no " << name << ": "
                             << std::strerror(errno);
        ASSERT_EQ(::unlink(probe.c_str()), 0);
    }

    // Sets an attribute, or says why the test cannot run here.
    ::testing::AssertionResult setAttribute(const std::string& path, const char* name,
                                            const std::string& value)
    {
        if (::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << name << " on " << path << ": " << std::strerror(errno);
    }

    // dir/name, a root:nogroup 0640 file holding kOldText with the given ACL ("" for none)
    // and label ("" for none).
    std::string makeOldFile(const std::string& name, const std::string& acl,
                            const std::string& fileLabel)
    {
        const std::string path = dir / name;
        writeFile(path, kOldText);
        EXPECT_EQ(::chown(path.c_str(), 0, nogroup), 0);
        ::lremovexattr(path.c_str(), kAccessAcl);  // what a default ACL gave it
        EXPECT_EQ(::chmod(path.c_str(), 0640), 0);
        if (!acl.empty()) {
            EXPECT_TRUE(setAttribute(path, kAccessAcl, acl));
        }
        if (!fileLabel.empty()) {
            EXPECT_TRUE(setAttribute(path, kLabel, fileLabel));
        }
        return path;
    }

    gid_t nogroup = 0;
    std::string narrowAcl;
    std::string wideDefaultAcl;
    const std::string label = "system_u:object_r:etc_t:s0";
};

TEST_F(ConfSaveAttackKeptAccessNeedsRoot, ReplacedFileGrantsExactlyTheOldAccess)
{
    struct Case {
        const char* what;
        bool acl;
        bool defaultAcl;
        bool label;
    };
    const Case cases[] = {
        {"an ACL narrower than the mode's group bits", true, false, false},
        {"no ACL, in a directory whose default ACL names another user", false, true, false},
        {"an SELinux label", false, false, true},
        {"an ACL and a label, in a directory with a default ACL", true, true, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = "d" + std::to_string(index++);
        const std::string directory = makeDirectory(sub, 0755);
        if (c.defaultAcl) {
            ASSERT_TRUE(setAttribute(directory, kDefaultAcl, wideDefaultAcl));
        }
        const std::string path =
            makeOldFile(sub + "/x.conf", c.acl ? narrowAcl : "", c.label ? label : "");
        const struct stat old = statOf(path);
        const std::optional<std::string> oldAcl = attributeOf(path, kAccessAcl);
        ASSERT_EQ(oldAcl.has_value(), c.acl);

        EXPECT_EQ(store.saveFile(path.c_str()), 1);
        const struct stat now = statOf(path);
        EXPECT_NE(now.st_ino, old.st_ino) << "replaced";
        EXPECT_EQ(now.st_mode, old.st_mode);
        EXPECT_EQ(now.st_gid, nogroup);
        EXPECT_EQ(attributeOf(path, kAccessAcl), oldAcl);
        EXPECT_EQ(attributeOf(path, kLabel),
                  c.label ? std::optional<std::string>(label) : std::nullopt);
        EXPECT_TRUE(sameText(readFile(path), newText));
        EXPECT_EQ(listDir(directory), std::set<std::string>{"x.conf"});
    }
}

// Where the temporary file cannot get the old ACL or label, the file keeps both by being
// written in place; a failure other than a refusal fails the save, the file untouched.
TEST_F(ConfSaveAttackKeptAccessNeedsRoot, WhereTheyCannotBeCopiedTheFileIsWrittenInPlace)
{
    struct Case {
        const char* attribute;
        int error;
        bool inPlace;
    };
    const Case cases[] = {
        {kLabel, EPERM, true},
        {kLabel, EACCES, true},
        {kAccessAcl, EOPNOTSUPP, true},
        {kAccessAcl, ENOSPC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + ": " + std::strerror(c.error));
        const std::string path = makeOldFile("x.conf", narrowAcl, label);
        const ino_t inode = statOf(path).st_ino;
        saveHooks::beforeFsetxattr = [&](const char* attribute) {
            return std::string(attribute) == c.attribute ? c.error : 0;
        };

        EXPECT_EQ(store.saveFile(path.c_str()), c.inPlace ? 1 : 0);
        saveHooks::beforeFsetxattr = nullptr;
        EXPECT_EQ(statOf(path).st_ino, inode);
        EXPECT_TRUE(sameText(readFile(path), c.inPlace ? newText : kOldText));
        EXPECT_EQ(attributeOf(path, kAccessAcl), narrowAcl);
        EXPECT_EQ(attributeOf(path, kLabel), label);
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"x.conf"});
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

// --- A directory swapped after the resolution ------------------------------------------------

// The user nobody owns the directory that holds its file, and the one above; between the
// resolution and the temporary file it swaps its directory for a link to one of root's.
class ConfSaveAttackDirectorySwapNeedsRoot : public ConfSaveAttackNeedsRoot {
protected:
    void SetUp() override
    {
        ConfSaveAttackNeedsRoot::SetUp();
        if (IsSkipped())
            return;
        makeDirectory("home", 0755, nobody->pw_uid);
        userDirectory = makeDirectory("home/user", 0755, nobody->pw_uid);
        rootDirectory = makeDirectory("root", 0755);
        path = userDirectory + "/x.conf";
    }

    // Resolves path, lets nobody swap its directory, and saves through the resolved target.
    bool saveAcrossTheSwap()
    {
        std::optional<ORVAUtils::SaveTarget> target = ORVAUtils::resolveSaveTarget(path.c_str());
        EXPECT_TRUE(target.has_value()) << std::strerror(errno);
        if (!target)
            return false;
        EXPECT_EQ(asNobody([&] {
                      return ::rename(userDirectory.c_str(), movedDirectory().c_str()) == 0 &&
                                     ::symlink(rootDirectory.c_str(), userDirectory.c_str()) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        saveHooks::calls.clear();
        return ORVAUtils::replaceFileAt(*target, {newText});
    }

    std::string movedDirectory() const { return userDirectory + ".moved"; }

    std::string userDirectory;
    std::string rootDirectory;
    std::string path;
};

TEST_F(ConfSaveAttackDirectorySwapNeedsRoot, EveryStepStaysInTheResolvedDirectory)
{
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "over nobody's file" : "a new file");
        if (exists) {
            writeFile(path, kOldText);
            ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        EXPECT_TRUE(saveAcrossTheSwap());
        EXPECT_TRUE(sameText(readFile(movedDirectory() + "/x.conf"), newText));
        EXPECT_EQ(statOf(movedDirectory() + "/x.conf").st_uid, exists ? nobody->pw_uid : 0u);
        EXPECT_EQ(listDir(movedDirectory()), std::set<std::string>{"x.conf"});
        EXPECT_EQ(listDir(rootDirectory), std::set<std::string>{}) << "nothing in root's";
        EXPECT_EQ(saveHooks::calls,
                  (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
        ASSERT_EQ(::unlink(userDirectory.c_str()), 0);
        ASSERT_EQ(::unlink((movedDirectory() + "/x.conf").c_str()), 0);
        ASSERT_EQ(::rename(movedDirectory().c_str(), userDirectory.c_str()), 0);
    }
}

TEST_F(ConfSaveAttackDirectorySwapNeedsRoot,
       FailedSaveRemovesItsTemporaryFileFromTheDirectoryItWasMadeIn)
{
    writeFile(path, kOldText);
    saveHooks::fileFsyncErrno = EIO;
    EXPECT_FALSE(saveAcrossTheSwap());
    EXPECT_TRUE(sameText(readFile(movedDirectory() + "/x.conf"), kOldText));
    EXPECT_EQ(listDir(movedDirectory()), std::set<std::string>{"x.conf"});
    EXPECT_EQ(listDir(rootDirectory), std::set<std::string>{});
}

// --- The shared resolution, as orvaconf's lock uses it ---------------------------------------

TEST_F(ConfSaveAttackNeedsRoot, ResolvedDirectoryCanBeLockedAndNamesTheFile)
{
    const std::string conf = makeDirectory("conf", 0755);
    writeFile(conf + "/real.conf", kOldText);
    makeLink("real.conf", conf + "/x.conf", 0);
    makeLink(conf, dir / "link", 0);
    const std::optional<ORVAUtils::SaveTarget> target =
        ORVAUtils::resolveSaveTarget((dir / "link/./x.conf").c_str());
    ASSERT_TRUE(target.has_value()) << std::strerror(errno);
    EXPECT_EQ(target->name, "real.conf");
    EXPECT_FALSE(target->throughProcLink);
    struct stat directory {};
    ASSERT_EQ(::fstat(target->directory.get(), &directory), 0);
    EXPECT_EQ(directory.st_ino, statOf(conf).st_ino);
    EXPECT_EQ(::flock(target->directory.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);

    struct Refused {
        std::string path;
        int error;
    };
    writeFile(dir / "file", "");
    for (const Refused& c : {Refused{dir / "conf/", EISDIR}, Refused{dir / "conf/..", EISDIR},
                             Refused{dir / "missing/x.conf", ENOENT},
                             Refused{dir / "file/x.conf", ENOTDIR}, Refused{"", ENOENT}}) {
        errno = 0;
        EXPECT_FALSE(ORVAUtils::resolveSaveTarget(c.path.c_str()).has_value()) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
}

}  // namespace
