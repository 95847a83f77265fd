// SPDX-License-Identifier: MIT
// orvaconf's edit lock: only a process that may write FILE can hold an edit back, and then
// only for the wait given; a FILE written in place, a write-only directory and a directory
// without /proc still edit. Each hostile case is played by the user nobody where it needs one.
#include "orvaconf_support.h"

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orvaconf_test;

const char kText[] = "[net]\nport=1\n";
const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";

// One entry of an ACL: its tag, its permissions and, for a named user, the user's name.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    const char* user = nullptr;
};
using Acl = std::vector<AclEntry>;

// An ACL as the raw value of its attribute (entries given in the kernel's order).
std::string rawAcl(const Acl& entries)
{
    const auto little = [](std::string& raw, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            raw += static_cast<char>(value >> (8 * i));
    };
    std::string raw;
    little(raw, POSIX_ACL_XATTR_VERSION, 4);
    for (const AclEntry& entry : entries) {
        little(raw, entry.tag, 2);
        little(raw, entry.permissions, 2);
        const passwd* user = entry.user != nullptr ? ::getpwnam(entry.user) : nullptr;
        little(raw, user != nullptr ? user->pw_uid : static_cast<std::uint32_t>(ACL_UNDEFINED_ID),
               4);
    }
    return raw;
}

// The raw value of path's attribute name, "" where it has none.
std::string attributeOf(const fs::path& path, const char* name)
{
    std::string value(4096, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return value;
}

bool setAcl(const fs::path& path, const char* name, const Acl& entries)
{
    const std::string raw = rawAcl(entries);
    return ::setxattr(path.c_str(), name, raw.data(), raw.size(), 0) == 0;
}

// Runs orvaconf as user; its status and standard error.
Outcome orvaconfAs(const char* user, const Args& args)
{
    const UniqueFd err(::memfd_create("err", 0));
    const int status = asUser(user, [&] {
        const Outcome outcome = orvaconf(args);
        return ::write(err.get(), outcome.err.data(), outcome.err.size()) >= 0 ? outcome.status
                                                                               : 125;
    });
    return {status, "", readAll(err.get())};
}

// Whether user can open path with flags.
bool opensAs(const char* user, const fs::path& path, int flags)
{
    return asUser(user, [&] { return ::open(path.c_str(), flags | O_CLOEXEC) >= 0 ? 0 : 1; }) == 0;
}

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
        holder_ = child;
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

    // A file x.conf of root's in a directory of nobody's, inside dir_ (opened to others).
    fs::path fileInNobodysHome()
    {
        const passwd* nobody = ::getpwnam("nobody");
        const fs::path home = dir_ / "home";
        EXPECT_EQ(::chmod(dir_.c_str(), 0755), 0);
        EXPECT_TRUE(fs::create_directory(home));
        EXPECT_EQ(::chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        writeFile(home / "x.conf", kText);
        return home / "x.conf";
    }

    pid_t holder_ = 0;  // the last holder that editWhileHeld ran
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
    EXPECT_EQ(outcome.err, "orvaconf: " + file_.string() + ": another edit holds the lock file " +
                               (fs::canonical(dir_) / ".service.conf.lock").string() + " (pid " +
                               std::to_string(holder_) +
                               "); gave up after 0.3 s (retry, or give a longer --wait SECONDS)\n");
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

// A lock file planted as a second name of another file is refused, and that file keeps its
// text, mode and ACL: nothing is narrowed or given through the link.
TEST_F(OrvaconfEditLock, HardLinkedLockFileIsRefusedAndItsOtherNameUntouched)
{
    const fs::path other = dir_ / "other";
    writeFile(other, "keep\n");
    ASSERT_TRUE(setAcl(other, kAccessAcl,
                       {{ACL_USER_OBJ, 6},
                        {ACL_USER, 6, "nobody"},
                        {ACL_GROUP_OBJ, 6},
                        {ACL_MASK, 6},
                        {ACL_OTHER, 6}}));
    const std::string acl = attributeOf(other, kAccessAcl);
    ASSERT_EQ(::link(other.c_str(), lockFile().c_str()), 0);
    const Outcome outcome = run({"set", "@", "net", "port", "2"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("lock file .service.conf.lock"), std::string::npos) << outcome.err;
    EXPECT_EQ(readFile(file_), kText);
    EXPECT_EQ(readFile(other), "keep\n");
    EXPECT_EQ(statOf(other).st_mode & 07777, 0666u);
    EXPECT_EQ(attributeOf(other, kAccessAcl), acl);
}

// The lock file can be opened for writing by exactly those whom FILE's mode and ACL let write
// it, whatever ACL the directory would hand down, and by no one else; no one but its owner can
// open it for reading, which would do for flock. A lock file made by the edit and one that an
// earlier edit left with another access end the same. Each writer can then edit.
TEST_F(OrvaconfEditLockNeedsRoot, LockFileOpensForWritingToExactlyThoseWhoMayWriteTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the other users are nobody and daemon";
    struct Case {
        const char* what;
        const char* group;  // FILE's group
        mode_t mode;        // FILE's mode, set before its ACL
        Acl fileAcl;        // none where empty
        Acl inherited;      // the directory's default ACL, none where empty
        std::vector<const char*> writers;
        std::vector<const char*> strangers;  // who can open the lock file in no way
        mode_t lockMode;
        Acl lockAcl;
    };
    const Case cases[] = {
        {"an ACL that lets daemon write and the group read",
         "nogroup",
         0660,
         {{ACL_USER_OBJ, 6},
          {ACL_USER, 6, "daemon"},
          {ACL_GROUP_OBJ, 4},
          {ACL_MASK, 6},
          {ACL_OTHER, 0}},
         {},
         {"daemon"},
         {"nobody"},
         0620,
         {{ACL_USER_OBJ, 6},
          {ACL_USER, 2, "daemon"},
          {ACL_GROUP_OBJ, 0},
          {ACL_MASK, 2},
          {ACL_OTHER, 0}}},
        {"a directory's default ACL that names nobody",
         "root",
         0660,
         {},
         {{ACL_USER_OBJ, 7},
          {ACL_USER, 6, "nobody"},
          {ACL_GROUP_OBJ, 7},
          {ACL_MASK, 7},
          {ACL_OTHER, 0}},
         {},
         {"nobody", "daemon"},
         0620,
         {}},
        {"an ACL that lets nobody write a file that others read",
         "root",
         0644,
         {{ACL_USER_OBJ, 6},
          {ACL_USER, 6, "nobody"},
          {ACL_GROUP_OBJ, 4},
          {ACL_MASK, 6},
          {ACL_OTHER, 4}},
         {},
         {"nobody"},
         {"daemon"},
         0620,
         {{ACL_USER_OBJ, 6},
          {ACL_USER, 2, "nobody"},
          {ACL_GROUP_OBJ, 0},
          {ACL_MASK, 2},
          {ACL_OTHER, 0}}},
    };
    const Acl stale = {{ACL_USER_OBJ, 6},  {ACL_USER, 6, "daemon"}, {ACL_USER, 6, "nobody"},
                       {ACL_GROUP_OBJ, 6}, {ACL_MASK, 6},           {ACL_OTHER, 6}};
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    int port = 1;
    for (const Case& c : cases) {
        const fs::path sub = dir_ / std::to_string(port);
        ASSERT_TRUE(fs::create_directory(sub));
        const fs::path conf = sub / "x.conf";
        const fs::path lock = sub / ".x.conf.lock";
        writeFile(conf, kText);
        ASSERT_EQ(::chown(conf.c_str(), 0, ::getgrnam(c.group)->gr_gid), 0);
        ASSERT_EQ(::chmod(conf.c_str(), c.mode), 0);
        ASSERT_TRUE(c.fileAcl.empty() || setAcl(conf, kAccessAcl, c.fileAcl)) << c.what;
        ASSERT_TRUE(c.inherited.empty() || setAcl(sub, kDefaultAcl, c.inherited)) << c.what;
        for (const bool planted : {false, true}) {
            const std::string context = std::string(c.what) + (planted ? ", planted" : "");
            if (planted) {
                ASSERT_EQ(::unlink(lock.c_str()), 0);
                writeFile(lock, "");
                ASSERT_TRUE(setAcl(lock, kAccessAcl, stale));
            }
            const Outcome outcome =
                orvaconf({"set", conf.string(), "net", "port", std::to_string(++port)});
            ASSERT_EQ(outcome.status, 0) << context << ": " << outcome.err;
            const struct stat info = statOf(lock);
            EXPECT_EQ(info.st_mode & 07777, c.lockMode) << context;
            EXPECT_EQ(info.st_gid, ::getgrnam(c.group)->gr_gid) << context;
            EXPECT_EQ(attributeOf(lock, kAccessAcl), c.lockAcl.empty() ? "" : rawAcl(c.lockAcl))
                << context;
            for (const char* user : c.writers) {
                EXPECT_TRUE(opensAs(user, lock, O_WRONLY)) << context << ": " << user;
                EXPECT_FALSE(opensAs(user, lock, O_RDONLY)) << context << ": " << user;
                const Outcome edit =
                    orvaconfAs(user, {"set", conf.string(), "net", "port", std::to_string(++port)});
                EXPECT_EQ(edit.status, 0) << context << ": " << user << ": " << edit.err;
                EXPECT_EQ(readFile(conf), "[net]\nport=" + std::to_string(port) + "\n") << context;
            }
            for (const char* user : c.strangers) {
                EXPECT_FALSE(opensAs(user, lock, O_WRONLY)) << context << ": " << user;
                EXPECT_FALSE(opensAs(user, lock, O_RDONLY)) << context << ": " << user;
            }
        }
    }
}

// A lock file that its maker cannot give FILE's group passes on nothing of what FILE grants
// that group (another group's members would get it), and the rest of FILE's ACL as it is.
TEST_F(OrvaconfEditLockNeedsRoot, LockFileOfAnotherGroupGrantsNothingToFilesGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the editor is nobody, editing a file of the group root";
    const passwd* nobody = ::getpwnam("nobody");
    const fs::path conf = fileInNobodysHome();
    const fs::path home = conf.parent_path();
    ASSERT_EQ(::chown(conf.c_str(), nobody->pw_uid, 0), 0);
    ASSERT_TRUE(setAcl(conf, kAccessAcl,
                       {{ACL_USER_OBJ, 6},
                        {ACL_USER, 6, "daemon"},
                        {ACL_GROUP_OBJ, 6},
                        {ACL_MASK, 6},
                        {ACL_OTHER, 4}}));
    const Outcome outcome = orvaconfAs("nobody", {"set", conf.string(), "net", "port", "2"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const fs::path lock = home / ".x.conf.lock";
    EXPECT_EQ(statOf(lock).st_gid, nobody->pw_gid);
    EXPECT_EQ(statOf(lock).st_mode & 07777, 0620u);
    EXPECT_EQ(attributeOf(lock, kAccessAcl), rawAcl({{ACL_USER_OBJ, 6},
                                                     {ACL_USER, 2, "daemon"},
                                                     {ACL_GROUP_OBJ, 0},
                                                     {ACL_MASK, 2},
                                                     {ACL_OTHER, 0}}));
    EXPECT_TRUE(opensAs("daemon", lock, O_WRONLY));
}

// Names that agree in their first bytes (a lock name holds at most 248 of them) still have a
// lock file each: root's edit of another user's long-named file does not shut root out of its
// own beside it.
TEST_F(OrvaconfEditLockNeedsRoot, EveryFileHasALockFileOfItsOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: one file belongs to nobody";
    const std::string plain(248, 'b');
    const std::string nobodys = std::string(250, 'a') + "1";
    const std::string roots = std::string(250, 'a') + "2";
    const std::string prefix = "." + std::string(184, 'a') + ".";
    const std::set<std::string> lockNames = {
        "." + plain + ".lock",
        prefix + "1de5488a8746a8c0d77a45b968166328f6fb843f3da93efb029d8ae3c3f5add8.lock",
        prefix + "2b03f165ab470c2b46be9739b8620d61cb8c4158e4bc7f85c1496e78a817f828.lock"};
    for (const std::string& name : {plain, nobodys, roots})
        writeFile(dir_ / name, kText);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_EQ(::chown((dir_ / nobodys).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const std::string& name : {plain, nobodys, roots}) {
        const Outcome outcome = orvaconf({"set", (dir_ / name).string(), "net", "port", "2"});
        EXPECT_EQ(outcome.status, 0) << name.size() << ": " << outcome.err;
        EXPECT_EQ(readFile(dir_ / name), "[net]\nport=2\n");
    }
    std::set<std::string> locks;
    for (const std::string& name : listDir(dir_.string()))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0)
            locks.insert(name);
    EXPECT_EQ(locks, lockNames);
}

// An edit that may not write FILE (or, where there is none, create it) says so, naming FILE,
// and makes no lock file, even in a directory of the user's own; a lock file that the
// directory's owner made is used, and given FILE's owner.
TEST_F(OrvaconfEditLockNeedsRoot, AnEditThatMayNotWriteMakesNoLockFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the user who may not write is nobody";
    const fs::path conf = fileInNobodysHome();
    const fs::path home = conf.parent_path();
    for (const fs::path& target : {conf, dir_ / "new.conf"}) {
        const Outcome outcome = orvaconfAs("nobody", {"set", target.string(), "net", "port", "2"});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err,
                  "orvaconf: cannot edit " + target.string() + ": Permission denied\n");
    }
    EXPECT_EQ(listDir(home.string()), std::set<std::string>{"x.conf"});
    EXPECT_FALSE(fs::exists(dir_ / "new.conf"));
    EXPECT_FALSE(fs::exists(dir_ / ".new.conf.lock"));
    EXPECT_EQ(orvaconf({"set", conf.string(), "net", "port", "3"}).status, 0);

    const fs::path lock = home / ".x.conf.lock";
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(asNobody([&] { return ::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0666)); }), 0);
    const Outcome outcome = orvaconf({"set", conf.string(), "net", "port", "4"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(conf), "[net]\nport=4\n");
    EXPECT_EQ(statOf(lock).st_uid, 0u);
    EXPECT_EQ(statOf(lock).st_mode & 07777, 0600u);
}

// Root bound by file modes: in a write-only directory the edit replaces FILE and leaves only
// FILE and its lock file; where the directory takes no new file, FILE is locked and written in
// place; where neither can be done, the message gives the reason.
TEST_F(OrvaconfEditLockNeedsRoot, DirectoriesThatRefuseReadingOrNewFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the edit runs as root without its file access override";
    RunOptions bound;
    bound.withoutFileAccessOverride = ::geteuid() == 0;  // another user is bound anyway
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
