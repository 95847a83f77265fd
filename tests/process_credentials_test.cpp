// SPDX-License-Identifier: MIT
// The credentials stand-in: no name-service call in the runner's child, and the passwd and
// group files read by its own rules and limits.
#include "name_service_hooks.h"
#include "process_test_support.h"

#include <orvautils/ProcessRunner.h>

#include <gtest/gtest.h>

#include <orva_platform.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using ORVAUtils::ProcessRunner;
using namespace std::string_literals;

namespace {

// A child forked while another thread holds a name-service lock would block for good in a
// lookup, so the switch makes none: every lookup the child would make is recorded here.
TEST(ProcessCredentials, TheChildMakesNoNameServiceCall)
{
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string log = dir / "lookups";
    nss_hooks::arm(log);
    const bool seen = ::getpwnam("nobody") == nullptr;  // the hooks themselves record
    nss_hooks::disarm();
    ASSERT_TRUE(seen);
    ASSERT_EQ(readFile(log), "getpwnam\n");
    ::unlink(log.c_str());

    for (const bool keepVariables : {true, false}) {
        ProcessRunner runner("/bin/true", "true");
        runner.setRuntimeIdentity("nobody", keepVariables);
        nss_hooks::arm(log);
        const int rc = runner.run(true, false);
        nss_hooks::disarm();
        EXPECT_EQ(rc, ::geteuid() == 0 ? 0 : 1) << keepVariables;
        EXPECT_EQ(readFile(log), "") << keepVariables;
    }
}

// A process's ids and groups, sorted, as "uid U gid G groups A B ..." (more than four
// groups as their count).
std::string idsAndGroups(uid_t uid, gid_t gid, std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    std::string text = "uid " + std::to_string(uid) + " gid " + std::to_string(gid) + " groups";
    if (groups.size() > 4)
        return text + " " + std::to_string(groups.size());
    for (const gid_t id : groups)
        text += " " + std::to_string(id);
    return text;
}

// What the C library's own lookup (the files source only) finds for the user.
std::string systemLookup(const char* user)
{
    const passwd* entry = ::getpwnam(user);
    if (entry == nullptr)
        return "unknown";
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    std::vector<gid_t> groups(4096);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(user, gid, groups.data(), &count) < 0)
        return "too many groups";
    groups.resize(static_cast<std::size_t>(count));
    return idsAndGroups(uid, gid, groups);
}

// What the credentials call does with these passwd and group files, in a forked helper where a
// tmpfs of its own over /etc holds them; "skip: ..." where that cannot be made. The report's
// second line is what the C library's lookup finds there.
std::string switchWithFiles(const char* user, const std::string& passwd, const std::string* group)
{
    return testsupport::inForkedHelper([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/etc", "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0)
            return std::string("skip: cannot mount a private /etc: ") + std::strerror(errno);
        writeFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
        writeFile("/etc/passwd", passwd);
        if (group != nullptr)
            writeFile("/etc/group", *group);
        const std::string system = systemLookup(user);
        setenv("HOME", "/caller-home", 1);
        setenv("HOMEDIR", "/caller-homedir", 1);
        setenv("USERNAME", "caller", 1);
        std::string result = "result " + std::to_string(InitCredentialsByName(user, 1)) + " ";
        uid_t ruid, euid, suid;
        gid_t rgid, egid, sgid;
        ::getresuid(&ruid, &euid, &suid);
        ::getresgid(&rgid, &egid, &sgid);
        std::vector<gid_t> groups(2048);
        groups.resize(static_cast<std::size_t>(::getgroups(2048, groups.data())));
        result += idsAndGroups(euid, egid, groups);
        for (const char* name : {"HOME", "USER", "LOGNAME", "SHELL", "HOMEDIR", "USERNAME"}) {
            const char* value = getenv(name);
            result += std::string(" ") + name + "=" + (value != nullptr ? value : "-");
        }
        return result + "\n" + system;
    });
}

TEST(ProcessCredentialsNeedsRoot, ReadsThePasswdAndGroupFilesItself)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a private /etc and switch ids";
    const std::string passwd =
        "root:x:0:0:root:/root:/bin/sh\nali:x:4000:4000::/home/ali:/bin/sh\n"
        "alice:x:4242:4243:Alice:/home/alice:/bin/alice-sh\nalice:x:4300:4300::/second:/bin/sh\n";
    const std::string groups =
        "g1:x:5000:bob,alice\ng2:x:5001:alice\ng3:x:5002:alicex,bob\n"
        "prim:x:4243:\ng4:x:5003:ali";
    const std::string alice =
        "uid 4242 gid 4243 groups 4243 5000 5001 HOME=/home/alice "
        "USER=alice LOGNAME=alice SHELL=/bin/alice-sh HOMEDIR=/caller-homedir USERNAME=caller";
    const std::string unchanged = "uid 0 gid 0";
    std::string manyGroups, tooManyGroups;
    for (int i = 0; i < 1023; ++i)
        manyGroups += "m" + std::to_string(i) + ":x:" + std::to_string(6000 + i) + ":alice\n";
    tooManyGroups = manyGroups + "last:x:9000:alice\n";
    const std::string longLine = "x:x:1:1:" + std::string(5000, 'g') + ":/:/bin/sh\n";
    // The first line of the name decides; a later root line of the same name must never win.
    const std::string svc = "svc:x:1500:1500::/home/svc:/bin/sh\n";
    const std::string rootLater = "svc:x:0:0::/root:/bin/sh\n";
    const std::string svcGroups = "g:x:5000:svc\n";
    const std::string glibcMembers =
        "g1:x:5000:bob, svc\ng2:x:5001:bob:x,svc\ng3:x:5002:bob\0,svc\n#g4:x:5003:svc\n"s;
    const std::string plusGid = "g:x:+5000:svc\n";
    const std::string longGroupLine = "big:x:7000:" + std::string(5000, 'm') + "\n" + svcGroups;

    struct Case {
        const char* what;
        const char* user;
        std::string passwd;
        const std::string* group;
        std::string expected;  // the start of the report
    };
    const Case cases[] = {
        {"the first entry, its member groups", "alice", passwd, &groups, "result 1 " + alice},
        {"a last line without a line feed", "ali", passwd, &groups,
         "result 1 uid 4000 gid 4000 groups 4000 5003 HOME=/home/ali USER=ali"},
        {"1023 member groups and the primary", "alice", passwd, &manyGroups,
         "result 1 uid 4242 gid 4243 groups 1024 HOME=/home/alice"},
        {"one group more than the limit", "alice", passwd, &tooManyGroups, "result 0 " + unchanged},
        {"a line over the limit", "alice", longLine + passwd, &groups, "result 0 " + unchanged},
        {"an unknown user", "bob", passwd, &groups, "result 0 " + unchanged},
        {"a name holding a separator", "alice:x", passwd, &groups, "result 0 " + unchanged},
        {"a malformed uid", "eve", "eve:x:12a:5:::\n", &groups, "result 0 " + unchanged},
        {"no group file", "alice", passwd, nullptr, "result 0 " + unchanged},
        {"one field too many", "svc", "svc:x:1500:1500::/home/svc:/bin/sh:extra\n" + rootLater,
         &svcGroups, "result 0 " + unchanged},
        {"six fields", "svc", "svc:x:1500:1500::/home/svc\n" + rootLater, &svcGroups,
         "result 0 " + unchanged},
        {"a NUL after the shell", "svc", "svc:x:1500:1500::/home/svc:/bin/sh\0:x:y\n"s + rootLater,
         &svcGroups, "result 0 " + unchanged},
        {"a malformed first entry, then a good one", "svc", "svc:x:1500:1500::/home/svc\n" + svc,
         &svcGroups, "result 0 " + unchanged},
        {"leading blanks before the first entry", "svc", "  " + rootLater + svc, &svcGroups,
         "result 0 " + unchanged},
        {"a name of the compat source", "+svc", "+svc:x:0:0::/root:/bin/sh\n", &svcGroups,
         "result 0 " + unchanged},
        {"members after blanks or a colon, none after a NUL, comment lines", "svc", svc,
         &glibcMembers, "result 1 uid 1500 gid 1500 groups 1500 5000 5001 5003 HOME=/home/svc"},
        {"a gid of the user's group that is not plain decimal", "svc", svc, &plusGid,
         "result 0 " + unchanged},
        {"a group line over the limit before the user's group", "svc", svc, &longGroupLine,
         "result 0 " + unchanged},
    };
    for (const Case& c : cases) {
        const std::string report = switchWithFiles(c.user, c.passwd, c.group);
        if (report.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << report;
        EXPECT_EQ(report.substr(0, c.expected.size()), c.expected) << c.what << ": " << report;
        // A switch is only ever to what the system's own lookup finds.
        const std::size_t idsEnd = report.find(" HOME=");
        const std::size_t newline = report.find('\n');
        if (report.rfind("result 1 ", 0) == 0 && newline != std::string::npos) {
            EXPECT_EQ(report.substr(9, idsEnd - 9), report.substr(newline + 1))
                << c.what << ": " << report;
        }
    }
}

}  // namespace
