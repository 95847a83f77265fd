// SPDX-License-Identifier: MIT
// The identity switch with the real credentials call; needs root.
#include "process_test_support.h"

#include <orvautils/ProcessRunner.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <orva_platform.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using ORVAUtils::ProcessRunner;
using testing::HasSubstr;
using testing::Not;

namespace {

struct User {
    uid_t uid;
    gid_t gid;
    std::string home, shell;
    std::string groups;  // as the probe prints them: " g1 g2" sorted
};

User lookUp(const char* name)
{
    passwd* pw = ::getpwnam(name);
    User user{pw->pw_uid, pw->pw_gid, pw->pw_dir, pw->pw_shell, ""};
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    getgrouplist(name, pw->pw_gid, groups.data(), &count);
    groups.resize(static_cast<std::size_t>(count));
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (gid_t group : groups)
        user.groups += " " + std::to_string(group);
    return user;
}

class ProcessIdentityNeedsRoot : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "switching identities needs root";
        if (::getpwnam("nobody") == nullptr)
            GTEST_SKIP() << "no user 'nobody' on this system";
        ::chmod(dir.path().c_str(), 0777);  // the probe, as nobody, writes its report here
        // The build tree may lie where nobody cannot reach (a home directory of mode 0700):
        // nobody runs a copy of the probe from the shared temporary directory instead.
        std::filesystem::copy_file(CHILD_PROBE, probe);
        ::chmod(probe.c_str(), 0755);
    }
    TempDir dir;
    const std::string probe = dir / "child_probe";
};

TEST_F(ProcessIdentityNeedsRoot, ChildRunsWithNobodysIdsAndGroups)
{
    const User nobody = lookUp("nobody");
    const std::string report = dir / "report";
    for (bool flag : {true, false}) {
        ProcessRunner runner(probe.c_str(), "child_probe", report.c_str(), "HOME", "USER",
                             "LOGNAME", "SHELL");
        runner.setRuntimeIdentity("nobody", flag);
        setenv("HOME", "/caller-home", 1);
        EXPECT_EQ(runner.run(true, false), 0);
        const std::string text = readFile(report);
        const std::string uid = std::to_string(nobody.uid), gid = std::to_string(nobody.gid);
        EXPECT_THAT(text, HasSubstr("uid " + uid + " " + uid + " " + uid + "\n"));
        EXPECT_THAT(text, HasSubstr("gid " + gid + " " + gid + " " + gid + "\n"));
        EXPECT_THAT(text, HasSubstr("groups" + nobody.groups + "\n"));
        if (!flag) {  // the call gets the negated flag: login variables from the passwd entry
            EXPECT_THAT(text, HasSubstr("env HOME=" + nobody.home + "\n"));
            EXPECT_THAT(text, HasSubstr("env USER=nobody\nenv LOGNAME=nobody\n"));
            EXPECT_THAT(text, HasSubstr("env SHELL=" + nobody.shell + "\n"));
        } else {
            EXPECT_THAT(text, HasSubstr("env HOME=/caller-home\n"));
            EXPECT_THAT(text, Not(HasSubstr("env USER=nobody\n")));
        }
        ::unlink(report.c_str());
    }
}

// The probe's "session ... tty N" line, run from a helper process whose controlling terminal
// is a fresh pseudo-terminal, as from an interactive root shell. The terminal comes from a
// private devpts instance in a mount namespace of the helper's own; "skip: ..." when the helper
// cannot make one.
std::string sessionLineFromTerminal(const std::string& probe, const std::string& dir,
                                    const char* identity)
{
    const std::string report = dir + "/report", pts = dir + "/pts";
    return testsupport::inForkedHelper([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (::mkdir(pts.c_str(), 0755) != 0 && errno != EEXIST) ||
            ::mount("devpts", pts.c_str(), "devpts", 0, "newinstance,ptmxmode=0600") != 0)
            return "skip: cannot mount a private devpts instance";
        const int master = ::open((pts + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || unlockpt(master) != 0)
            return "skip: no pseudo-terminal";
        const int terminal = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_CLOEXEC);
        if (terminal < 0 || ::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
            return "skip: cannot take the pseudo-terminal as controlling terminal";
        ProcessRunner runner(probe.c_str(), "child_probe", report.c_str());
        if (identity != nullptr)
            runner.setRuntimeIdentity(identity, true);
        const int status = runner.run(true, false);
        const std::string text = readFile(report);
        const std::size_t line = text.find("session ");
        if (status != 0 || line == std::string::npos)
            return "run returned " + std::to_string(status) + ", report:\n" + text;
        // The helper's own terminal, for comparison.
        struct stat tty {};
        ::fstat(terminal, &tty);
        return text.substr(line, text.find('\n', line) - line) + " helper " +
               std::to_string(tty.st_rdev);
    });
}

// A child run as another user starts a session of its own, without a controlling terminal, so
// it can neither read the caller's terminal nor push input into it; without a switch the child
// stays in the caller's session, so job control keeps working.
TEST_F(ProcessIdentityNeedsRoot, SwitchedChildLeavesTheCallersTerminal)
{
    const std::string asNobody = sessionLineFromTerminal(probe, dir.path(), "nobody");
    if (asNobody.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << asNobody;
    EXPECT_THAT(asNobody, testing::StartsWith("session own tty 0 helper "));

    const std::string unswitched = sessionLineFromTerminal(probe, dir.path(), nullptr);
    ASSERT_THAT(unswitched, testing::StartsWith("session inherited tty "));
    // The child's terminal is the helper's: tty_nr is the device number in the kernel's old
    // encoding, which for a pseudo-terminal slave matches st_rdev below 2^20.
    const std::string tty = unswitched.substr(std::strlen("session inherited tty "));
    EXPECT_EQ(tty.substr(0, tty.find(' ')), tty.substr(tty.find(" helper ") + 8)) << unswitched;
}

TEST_F(ProcessIdentityNeedsRoot, UnknownUserRunsNothing)
{
    const std::string marker = dir / "marker";
    ProcessRunner runner("/bin/sh", "sh", "-c", ("touch '" + marker + "'").c_str());
    runner.setRuntimeIdentity("no-such-user-orvautils", false);
    EXPECT_EQ(runner.run(true, false), 1);
    EXPECT_FALSE(fileExists(marker));
}

// Runs the credentials call in a forked child and reports what the child then finds.
std::string switchInChild(const char* user, int flag)
{
    return testsupport::inForkedHelper([&] {
        std::string result = "result " + std::to_string(InitCredentialsByName(user, flag));
        uid_t r, e, s;
        getresuid(&r, &e, &s);
        result += " uid " + std::to_string(r) + " " + std::to_string(e) + " " + std::to_string(s);
        result += ::setuid(0) == 0 || seteuid(0) == 0 ? " root-regained" : " root-refused";
        result += ::setgroups(0, nullptr) == 0 ? " groups-changeable" : " groups-fixed";
        const char* home = getenv("HOME");
        return result + " home " + (home ? home : "-");
    });
}

TEST_F(ProcessIdentityNeedsRoot, CredentialsCallSwitchesForGood)
{
    const User nobody = lookUp("nobody");
    const std::string uid = std::to_string(nobody.uid);
    setenv("HOME", "/caller-home", 1);
    EXPECT_EQ(switchInChild("nobody", 0), "result 1 uid " + uid + " " + uid + " " + uid +
                                              " root-refused groups-fixed home /caller-home");
    EXPECT_EQ(switchInChild("nobody", 1), "result 1 uid " + uid + " " + uid + " " + uid +
                                              " root-refused groups-fixed home " + nobody.home);
}

TEST_F(ProcessIdentityNeedsRoot, CredentialsCallRefusesBadNames)
{
    for (const char* user : {"no-such-user-orvautils", ""}) {
        EXPECT_THAT(switchInChild(user, 1), testing::StartsWith("result 0 uid 0 0 0 ")) << user;
    }
    EXPECT_THAT(switchInChild(nullptr, 1), testing::StartsWith("result 0 uid 0 0 0 "));
}

TEST_F(ProcessIdentityNeedsRoot, SwitchingToRootKeepsRoot)
{
    EXPECT_THAT(switchInChild("root", 0), testing::StartsWith("result 1 uid 0 0 0 "));
}

}  // namespace
