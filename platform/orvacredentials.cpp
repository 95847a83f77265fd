// SPDX-License-Identifier: MIT
// Stand-in for liborvacredentials.so.6: switches the calling process for good to a named user.
//
// The order is supplementary groups, then gid, then uid (each later step needs the privilege the
// earlier ones still have), every result is checked, and the outcome is verified afterwards.
// Any failure or doubt returns 0; the caller must then not go on as if switched.
#include "orva_platform.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

struct PasswdEntry {
    passwd entry{};
    std::vector<char> storage;
};

// Looks the user up without static buffers; false for an unknown user or a failed lookup.
bool lookUpUser(const char* user, PasswdEntry& out)
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    out.storage.resize(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        passwd* found = nullptr;
        int rc = getpwnam_r(user, &out.entry, out.storage.data(), out.storage.size(), &found);
        if (rc == ERANGE && out.storage.size() < (1u << 20)) {
            out.storage.resize(out.storage.size() * 2);
            continue;
        }
        if (rc == EINTR)
            continue;
        return rc == 0 && found != nullptr;
    }
}

// The groups the user belongs to by the group database, primary group included, sorted.
bool expectedGroups(const char* user, gid_t gid, std::vector<gid_t>& groups)
{
    int count = 32;
    for (;;) {
        groups.resize(static_cast<size_t>(count));
        int asked = count;
        if (getgrouplist(user, gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            break;
        }
        if (count <= asked)  // no size hint given: grow ourselves
            count = asked * 2;
        if (count > 65536)
            return false;
    }
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return true;
}

// The process's supplementary groups plus its gid, sorted.
bool currentGroups(gid_t gid, std::vector<gid_t>& groups)
{
    int count = getgroups(0, nullptr);
    if (count < 0)
        return false;
    groups.resize(static_cast<size_t>(count) + 1);
    count = getgroups(count, groups.data());
    if (count < 0)
        return false;
    groups.resize(static_cast<size_t>(count));
    groups.push_back(gid);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return true;
}

bool idsAre(uid_t uid, gid_t gid)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    return ruid == uid && euid == uid && suid == uid && rgid == gid && egid == gid && sgid == gid;
}

// For a non-root user every way back to root must be refused.
bool rootIsOutOfReach(uid_t uid, gid_t gid)
{
    if (uid == 0)
        return true;
    if (setuid(0) == 0 || seteuid(0) == 0 || setresuid(0, 0, 0) == 0)
        return false;
    if (gid != 0 && (setgid(0) == 0 || setegid(0) == 0 || setresgid(0, 0, 0) == 0))
        return false;
    return true;
}

// setenv is not thread-safe; this runs in the runner's child, which has a single thread.
bool setLoginVariables(const passwd& pw)
{
    // NOLINTBEGIN(concurrency-mt-unsafe)
    return setenv("HOME", pw.pw_dir, 1) == 0 && setenv("USER", pw.pw_name, 1) == 0 &&
           setenv("LOGNAME", pw.pw_name, 1) == 0 && setenv("SHELL", pw.pw_shell, 1) == 0;
    // NOLINTEND(concurrency-mt-unsafe)
}

}  // namespace

extern "C" int InitCredentialsByName(const char* user, int flag)
{
    if (user == nullptr || *user == '\0')
        return 0;
    PasswdEntry pw;
    if (!lookUpUser(user, pw))
        return 0;
    const uid_t uid = pw.entry.pw_uid;
    const gid_t gid = pw.entry.pw_gid;

    std::vector<gid_t> wanted;
    if (!expectedGroups(user, gid, wanted))
        return 0;
    if (initgroups(user, gid) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
        return 0;

    std::vector<gid_t> have;
    if (!idsAre(uid, gid) || !currentGroups(gid, have) || have != wanted ||
        !rootIsOutOfReach(uid, gid))
        return 0;
    if (flag != 0 && !setLoginVariables(pw.entry))
        return 0;
    return 1;
}
