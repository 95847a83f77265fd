// SPDX-License-Identifier: MIT
// orvaconf's edit lock: only a process that may write FILE can hold an edit back, and then
// only for the wait given; a FILE written in place, a write-only directory and a directory
// without /proc still edit. Each hostile case is played by the user nobody where it needs one.
#include "orvaconf_support.h"

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using namespace orvaconf_test;

const char kText[] = "[net]\nport=1\n";

class OrvaconfEditLock : public OrvaconfTest {
protected:
    std::string text() const override { return kText; }
    fs::path lockFile() const { return dir_ / ".service.conf.lock"; }

    // Runs body in a child that holds flock(mode) on a descriptor that open gives it, while
    // the parent runs an edit with --wait 1; returns the edit's outcome.
    template <typename Open>
    Outcome editWhileHeld(Open open, int mode, bool asOtherUser, Args args)
    {
        int ready[2];
        int release[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
        const auto holder = [&] {
            const int fd = open();
            const char held = fd >= 0 && ::flock(fd, mode | LOCK_NB) == 0 ? 'y' : 'n';
            char ignored = 0;
            return ::write(ready[1], &held, 1) == 1 && ::read(release[0], &ignored, 1) >= 0 &&
                           held == 'y'
                       ? 0
                       : 1;
        };
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            ::_exit(asOtherUser ? asNobody(holder) : holder());
        }
        ::close(ready[1]);
        ::close(release[0]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 'y') << "the holder could not take its lock";
        const Outcome outcome = run(args);
        ::close(release[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return outcome;
    }
};

using OrvaconfEditLockNeedsRoot = OrvaconfEditLock;

TEST_F(OrvaconfEditLockNeedsRoot, AReaderOfTheDirectoryOrFileHoldsNoEditBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the reader is the user nobody";
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (const int mode : {LOCK_SH, LOCK_EX}) {
        const Outcome onDirectory =
            editWhileHeld([&] { return ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
                          mode, true, {"set", "@", "net", "port", "2", "--wait", "1"});
        EXPECT_EQ(onDirectory.status, 0) << onDirectory.err;
        const Outcome onFile =
            editWhileHeld([&] { return ::open(file_.c_str(), O_RDONLY | O_CLOEXEC); }, mode, true,
                          {"set", "@", "net", "port", "3", "--wait", "1"});
        EXPECT_EQ(onFile.status, 0) << onFile.err;
    }
    // The lock file grants a reader nothing: nobody cannot open it at all.
    ASSERT_TRUE(fs::exists(lockFile()));
    EXPECT_EQ(statOf(lockFile()).st_mode & 07777, 0600u);
    EXPECT_EQ(asNobody([&] {
                  return ::open(lockFile().c_str(), O_RDONLY | O_CLOEXEC) < 0 &&
                                 ::open(lockFile().c_str(), O_WRONLY | O_CLOEXEC) < 0
                             ? 0
                             : 1;
              }),
              0);
}

// A file that others may write gets a lock file that they may write (and so hold), and no more.
TEST_F(OrvaconfEditLock, LockFileGrantsWriteAsTheFileDoes)
{
    ASSERT_EQ(::chmod(file_.c_str(), 0662), 0);
    EXPECT_EQ(run({"set", "@", "net", "port", "2"}).status, 0);
    EXPECT_EQ(statOf(lockFile()).st_mode & 07777, 0622u);
}

TEST_F(OrvaconfEditLock, AHolderDelaysTheEditOnlyForTheWait)
{
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"set", "@", "net", "port", "2"}).status, 0);  // makes the lock file
    const Outcome outcome =
        editWhileHeld([&] { return ::open(lockFile().c_str(), O_WRONLY | O_CLOEXEC); }, LOCK_EX,
                      false, {"set", "@", "net", "port", "3", "--wait", "0.3"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "orvaconf: " + file_.string() + ": locked by another process\n");
    EXPECT_EQ(readFile(file_), "[net]\nport=2\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const Outcome noWait =
        editWhileHeld([&] { return ::open(lockFile().c_str(), O_WRONLY | O_CLOEXEC); }, LOCK_EX,
                      false, {"set", "@", "net", "port", "3", "--wait", "0"});
    EXPECT_EQ(noWait.status, 2);
    for (const char* wait : {"-1", "x", "1e9", ""})
        EXPECT_EQ(run({"set", "@", "net", "port", "4", "--wait", wait}).status, 64) << wait;
}

// Another user's lock file in a sticky directory that everyone may write to is refused at once
// (its owner could hold it for ever); one of this user that grants too much is narrowed.
TEST_F(OrvaconfEditLockNeedsRoot, PlantedOrWideLockFileIsNotUsedAsItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the lock file must belong to another user";
    fs::path shared;
    ASSERT_TRUE(makeSharedDirectory(shared));
    const fs::path conf = shared / "x.conf";
    writeFile(conf, kText);
    const fs::path planted = shared / ".x.conf.lock";
    for (const bool fifo : {false, true}) {
        ASSERT_EQ(asNobody([&] {
                      return (fifo
                                  ? ::mkfifo(planted.c_str(), 0666)
                                  : ::close(::open(planted.c_str(), O_CREAT | O_WRONLY, 0666))) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        const Outcome outcome =
            orvaconf({"set", conf.string(), "net", "port", "2", "--wait", "30"});
        EXPECT_EQ(outcome.status, 2) << fifo;
        EXPECT_NE(outcome.err.find("lock file .x.conf.lock"), std::string::npos) << outcome.err;
        EXPECT_EQ(readFile(conf), kText);
        ASSERT_EQ(::unlink(planted.c_str()), 0);
    }
    writeFile(lockFile(), "");
    ASSERT_EQ(::chmod(lockFile().c_str(), 0666), 0);
    EXPECT_EQ(run({"set", "@", "net", "port", "2"}).status, 0);
    EXPECT_EQ(statOf(lockFile()).st_mode & 07777, 0600u);
}

// Root bound by file modes: in a write-only directory the edit replaces FILE and leaves only
// FILE and its lock file; where the directory takes no new file, FILE is locked and written in
// place; where neither can be done, the message gives the reason.
TEST_F(OrvaconfEditLockNeedsRoot, DirectoriesThatRefuseReadingOrNewFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the edit runs as root without its file access override";
    RunOptions bound;
    bound.withoutFileAccessOverride = true;
    const fs::path sub = dir_ / "d";
    fs::create_directory(sub);
    const fs::path conf = sub / "x.conf";
    writeFile(conf, kText);
    ASSERT_EQ(::chmod(sub.c_str(), 0333), 0);
    Outcome outcome = orvaconf({"set", conf.string(), "net", "port", "2"}, bound);
    ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(conf), "[net]\nport=2\n");
    EXPECT_EQ(listDir(sub.string()), (std::set<std::string>{"x.conf", ".x.conf.lock"}));

    ASSERT_EQ(::unlink((sub / ".x.conf.lock").c_str()), 0);
    ASSERT_EQ(::chmod(conf.c_str(), 0666), 0);
    const ino_t inode = statOf(conf.string()).st_ino;
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    outcome = orvaconf({"set", conf.string(), "net", "port", "3"}, bound);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(conf), "[net]\nport=3\n");
    EXPECT_EQ(statOf(conf.string()).st_ino, inode) << "not written in place";

    ASSERT_EQ(::chmod(conf.c_str(), 0444), 0);
    outcome = orvaconf({"set", conf.string(), "net", "port", "4"}, bound);
    ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("Permission denied"), std::string::npos) << outcome.err;
    EXPECT_EQ(readFile(conf), "[net]\nport=3\n");
    EXPECT_EQ(listDir(sub.string()), std::set<std::string>{"x.conf"});
}

// Without /proc (a chroot, early boot), edits and reads work: nothing goes through it. In a
// child with a mount namespace of its own, /proc hidden under an empty tmpfs.
TEST_F(OrvaconfEditLockNeedsRoot, EditsAndReadsNeedNoProc)
{
    const int status = inChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("orvautils-test", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0)
            return 77;
        // A sanitized build reads its options from /proc/self/environ and its leak check needs
        // /proc at exit: a plain file in the tmpfs turns the check off. It is no /proc.
        const std::string options("ASAN_OPTIONS=detect_leaks=0\0", 28);
        if (::mkdir("/proc/self", 0755) != 0)
            return 1;
        writeFile("/proc/self/environ", options);
        const Outcome set = run({"set", "@", "net", "port", "2", "--backup", "--diff"});
        const Outcome get = run({"get", "@", "net", "port"});
        return set.status == 0 && get.status == 0 && get.out == "2\n" &&
                       readFile(file_) == "[net]\nport=2\n"
                   ? 0
                   : 1;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot make a private mount namespace (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0);
}

}  // namespace
