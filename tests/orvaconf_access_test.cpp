// SPDX-License-Identifier: MIT
// orvaconf's --mode, --owner and --group: what a created or replaced FILE gets, that the new
// text is never in a file wider than asked, and what a refused save says.
#include "orvaconf_support.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace orvaconf_test;

const char kText[] = "[net]\nport=1\n";

class OrvaconfAccess : public OrvaconfTest {
protected:
    std::string text() const override { return kText; }

    // Root runs the tool bound by file modes, so that a directory's mode refuses it.
    static RunOptions boundByModes()
    {
        RunOptions options;
        options.withoutFileAccessOverride = ::geteuid() == 0;
        return options;
    }
};

using OrvaconfAccessNeedsRoot = OrvaconfAccess;

mode_t modeOf(const fs::path& path)
{
    return statOf(path.string()).st_mode & 07777;
}

// The file's access ACL as getfacl prints it (numeric ids, no header), "" where it cannot run.
std::string aclOf(const fs::path& path)
{
    std::FILE* pipe = ::popen(("getfacl -cpn '" + path.string() + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string acl;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        acl += buffer;
    ::pclose(pipe);
    return acl;
}

TEST_F(OrvaconfAccess, CreatedAndReplacedFilesGetTheAskedMode)
{
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    expectRun({"set", "@", "net", "port", "2", "--mode", "600"}, 0, "");
    EXPECT_EQ(modeOf(file_), 0600U);
    expectRun({"set", "@", "net", "port", "3", "--mode=0640", "--backup"}, 0, "");
    EXPECT_EQ(modeOf(file_), 0640U);
    EXPECT_EQ(modeOf(file_.string() + "~"), 0600U) << "the backup has the old file's mode";
    // An edit that changes nothing touches nothing, the mode included.
    expectRun({"set", "@", "net", "port", "3", "--mode", "600"}, 0, "");
    EXPECT_EQ(modeOf(file_), 0640U);

    const fs::path created = dir_ / "new.conf";
    expectRun({"set", created.string(), "s", "k", "v", "--mode", "0"}, 0, "");
    EXPECT_EQ(modeOf(created), 0U);
    ASSERT_EQ(::chmod(created.c_str(), 0600), 0);  // readable again, also to a test not run as root
    EXPECT_EQ(readFile(created), "[s]\nk=v\n");
    const fs::path section = dir_ / "section.conf";
    expectRun({"create-section", section.string(), "s", "--mode", "604"}, 0, "");
    EXPECT_EQ(modeOf(section), 0604U);
}

TEST_F(OrvaconfAccess, BadModeOwnerOrGroupIsAUsageError)
{
    const struct {
        const char* option;
        const char* value;
        const char* message;
    } cases[] = {
        {"--mode", "8", "--mode needs octal digits up to 7777, not '8'"},
        {"--mode", "17777", "--mode needs octal digits up to 7777, not '17777'"},
        {"--mode", "-1", "--mode needs octal digits up to 7777, not '-1'"},
        {"--mode", "u+x", "--mode needs octal digits up to 7777, not 'u+x'"},
        {"--mode", "", "--mode needs octal digits up to 7777, not ''"},
        {"--owner", "no-such-user-orvaconf",
         "--owner needs a user's name or number, not "
         "'no-such-user-orvaconf'"},
        {"--owner", "4294967295", "--owner needs a user's name or number, not '4294967295'"},
        {"--owner", "", "--owner needs a user's name or number, not ''"},
        {"--group", "no-such-group-orvaconf",
         "--group needs a group's name or number, not "
         "'no-such-group-orvaconf'"},
        {"--group", "-5", "--group needs a group's name or number, not '-5'"},
    };
    for (const auto& [option, value, message] : cases) {
        const Outcome outcome = run({"set", "@", "net", "port", "2", option, value});
        EXPECT_EQ(outcome.status, 64) << option << " " << value;
        EXPECT_EQ(outcome.err, std::string("orvaconf: ") + message +
                                   "\nusage: orvaconf set FILE {SECTION KEY VALUE [SECTION "
                                   "KEY VALUE]... | --stdin} [EDIT OPTION]...\n");
        EXPECT_EQ(readFile(file_), kText);
    }
}

TEST_F(OrvaconfAccessNeedsRoot, OwnerAndGroupByNameOrNumber)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const group* nobodyGroup = ::getgrgid(gid);
    ASSERT_NE(nobodyGroup, nullptr);
    const std::string groupName = nobodyGroup->gr_name;

    const fs::path created = dir_ / "new.conf";
    expectRun({"set", created.string(), "s", "k", "v", "--mode", "0600", "--owner", "nobody"}, 0,
              "");
    struct stat info = statOf(created.string());
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_gid, ::getegid());
    EXPECT_EQ(info.st_mode & 07777, 0600U);

    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    expectRun({"set", "@", "net", "port", "2", "--owner", std::to_string(uid), "--group",
               std::to_string(gid)},
              0, "");
    info = statOf(file_.string());
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_gid, gid);
    EXPECT_EQ(info.st_mode & 07777, 0640U) << "the old mode is kept";

    // Set-id bits survive the change of owner, which clears them: the mode comes after it.
    expectRun(
        {"set", "@", "net", "port", "3", "--owner", "0", "--group", groupName, "--mode", "2750"}, 0,
        "");
    info = statOf(file_.string());
    EXPECT_EQ(info.st_uid, 0U);
    EXPECT_EQ(info.st_gid, gid);
    EXPECT_EQ(info.st_mode & 07777, 02750U);
}

// A user who may edit FILE cannot give it away or to a group of others: the change of owner or
// group is refused by the kernel, and the edit then writes nothing.
TEST_F(OrvaconfAccessNeedsRoot, AnotherOwnerOrGroupIsRefusedToAUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the edit as the user nobody";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path own = dir_ / "own";
    fs::create_directory(own);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const fs::path conf = own / "x.conf";
    writeFile(conf, kText);
    ASSERT_EQ(::chown(conf.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const fs::path report = dir_ / "outcome";
    writeFile(report, "");
    ASSERT_EQ(::chmod(report.c_str(), 0666), 0);
    const int status = asNobody([&] {
        std::string outcomes;
        for (const char* option : {"--owner", "--group"}) {
            const Outcome outcome =
                orvaconf({"set", conf.string(), "net", "port", "2", option, "0"});
            outcomes += std::to_string(outcome.status) + " " + outcome.err;
        }
        writeFile(report, outcomes);
        return 0;
    });
    ASSERT_EQ(status, 0);
    const std::string refused =
        "2 orvaconf: cannot save " + conf.string() + ": Operation not permitted\n";
    EXPECT_EQ(readFile(report), refused + refused);
    EXPECT_EQ(readFile(conf), kText);
    EXPECT_EQ(statOf(conf.string()).st_uid, nobody->pw_uid);
    EXPECT_EQ(listDir(own.string()), (std::set<std::string>{"x.conf", ".x.conf.lock"}));
}

// A new file in a directory with a default ACL keeps the ACL it inherits, its mask set by the
// asked mode's group bits.
TEST_F(OrvaconfAccess, NewFileKeepsItsInheritedAclMaskedByTheMode)
{
    const fs::path shared = dir_ / "acl";
    fs::create_directory(shared);
    const std::string quoted = "'" + shared.string() + "'";
    if (std::system(("setfacl -d -m u:65534:rw " + quoted + " 2>/dev/null").c_str()) !=
        0)  // NOLINT(cert-env33-c)
        GTEST_SKIP() << "setfacl or ACLs on the test directory are missing";
    const fs::path conf = shared / "x.conf";
    expectRun({"set", conf.string(), "s", "k", "v", "--mode", "640"}, 0, "");
    EXPECT_EQ(modeOf(conf), 0640U);
    const std::string acl = aclOf(conf);
    EXPECT_NE(acl.find("user:65534:rw-\t#effective:r--\n"), std::string::npos) << acl;
    EXPECT_NE(acl.find("mask::r--\n"), std::string::npos) << acl;
}

// A new file asked only for an owner gets the access a plain edit gives it: the directory's
// default ACL decides, not the umask (which would give others read access here).
TEST_F(OrvaconfAccess, NewFileAskedForAnOwnerOnlyGetsTheAccessOfAPlainEdit)
{
    const fs::path shared = dir_ / "acl";
    fs::create_directory(shared);
    const std::string quoted = "'" + shared.string() + "'";
    if (std::system(("setfacl -d -m u::rw,g::r,o::-,m::r " + quoted + " 2>/dev/null").c_str()) !=
        0)  // NOLINT(cert-env33-c)
        GTEST_SKIP() << "setfacl or ACLs on the test directory are missing";
    const fs::path plain = shared / "plain.conf";
    const fs::path owned = shared / "owned.conf";
    expectRun({"set", plain.string(), "s", "k", "v"}, 0, "");
    expectRun({"set", owned.string(), "s", "k", "v", "--owner", std::to_string(::geteuid())}, 0,
              "");
    EXPECT_EQ(modeOf(owned), modeOf(plain));
    EXPECT_EQ(modeOf(owned) & 07U, 0U) << "others get nothing, as the default ACL says";
    EXPECT_EQ(aclOf(owned), aclOf(plain));
}

// With an access ACL, the asked mode's group bits become its mask, as chmod makes them; the
// named entries stay.
TEST_F(OrvaconfAccess, AskedModeSetsTheMaskOfAnAcl)
{
    const std::string quoted = "'" + file_.string() + "'";
    if (std::system(("setfacl -m u:65534:rw,m::rw " + quoted + " 2>/dev/null").c_str()) !=
        0)  // NOLINT(cert-env33-c)
        GTEST_SKIP() << "setfacl or ACLs on the test directory are missing";
    expectRun({"set", "@", "net", "port", "2", "--mode", "640"}, 0, "");
    EXPECT_EQ(modeOf(file_), 0640U);
    const std::string acl = aclOf(file_);
    EXPECT_NE(acl.find("user:65534:rw-\t#effective:r--\n"), std::string::npos) << acl;
    EXPECT_NE(acl.find("mask::r--\n"), std::string::npos) << acl;
    EXPECT_NE(acl.find("other::---\n"), std::string::npos) << acl;
}

// A probe that polls the directory while a large edit is written never sees the new text in a
// file wider than asked: neither the temporary file nor the new file under FILE's name.
TEST_F(OrvaconfAccess, NewTextIsNeverInAFileWiderThanAsked)
{
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    const ino_t oldInode = statOf(file_.string()).st_ino;
    constexpr mode_t kAsked = 0400;
    std::atomic<bool> done{false};
    std::atomic<int> wider{0};
    std::atomic<int> temporarySeen{0};
    std::thread probe([&] {
        const std::string temporary = ".service.conf.tmp-";
        while (!done) {
            for (const std::string& name : listDir(dir_.string())) {
                const bool isTemporary = name.rfind(temporary, 0) == 0;
                struct stat info {};
                if ((!isTemporary && name != "service.conf") ||
                    ::lstat((dir_ / name).c_str(), &info) != 0 ||
                    (!isTemporary && info.st_ino == oldInode))
                    continue;
                temporarySeen += isTemporary ? 1 : 0;
                if ((info.st_mode & 07777 & ~kAsked) != 0)
                    ++wider;
            }
        }
    });
    RunOptions options;
    options.input = std::string("net\0big\0", 8) + std::string(64 << 20, 'x') + '\0';
    const Outcome outcome = run({"set", "@", "--stdin", "--mode", "400"}, options);
    done = true;
    probe.join();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(modeOf(file_), kAsked);
    EXPECT_EQ(wider, 0);
    EXPECT_GT(temporarySeen, 0) << "the probe never saw the temporary file";
}

// Where the directory takes no new file, the edit would write FILE in place, where it keeps its
// own mode: with --mode it is refused, and the message names the directory that refused.
TEST_F(OrvaconfAccess, InPlaceWriteIsRefusedWhereAModeIsAsked)
{
    const fs::path sub = dir_ / "d";
    fs::create_directory(sub);
    const fs::path conf = sub / "x.conf";
    writeFile(conf, kText);
    ASSERT_EQ(::chmod(conf.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    const Outcome outcome =
        orvaconf({"set", conf.string(), "net", "port", "2", "--mode", "600"}, boundByModes());
    ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "orvaconf: cannot save " + conf.string() + ": directory " +
                               sub.string() + ": Permission denied\n");
    EXPECT_EQ(readFile(conf), kText);
    EXPECT_EQ(modeOf(conf), 0666U);
    EXPECT_EQ(listDir(sub.string()), std::set<std::string>{"x.conf"});
}

// On a full file system the save fails before FILE changes, and says so, naming the directory;
// in a tmpfs of a private mount namespace.
TEST_F(OrvaconfAccessNeedsRoot, FullFileSystemIsNamedInTheMessage)
{
    const fs::path full = dir_ / "full";
    fs::create_directory(full);
    const fs::path conf = full / "x.conf";
    const fs::path report = dir_ / "outcome";
    const int status = inChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("orvautils-test", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") !=
                0)
            return 77;
        writeFile(conf, kText);
        if (orvaconf({"set", conf.string(), "net", "port", "2"}).status != 0)
            return 1;
        {
            std::FILE* filler = std::fopen((full / "filler").c_str(), "we");
            const std::string block(4096, 'f');
            while (filler != nullptr &&
                   std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                   std::fflush(filler) == 0) {
            }
            if (filler != nullptr)
                std::fclose(filler);
        }
        RunOptions options;
        options.input = std::string("net\0big\0", 8) + std::string(64 << 10, 'x') + '\0';
        const Outcome outcome = orvaconf({"set", conf.string(), "--stdin"}, options);
        const bool untouched =
            readFile(conf) == "[net]\nport=2\n" &&
            listDir(full.string()) == std::set<std::string>{"x.conf", ".x.conf.lock", "filler"};
        writeFile(report, std::to_string(outcome.status) + "\n" + outcome.err);
        return untouched ? 0 : 2;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot make a private mount namespace (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(status, 0) << "FILE changed or a temporary file was left";
    EXPECT_EQ(readFile(report), "2\norvaconf: cannot save " + conf.string() + ": directory " +
                                    full.string() + ": No space left on device\n");
}

}  // namespace
