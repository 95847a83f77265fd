// SPDX-License-Identifier: MIT
// Stand-in for liborvacredentials.so.6: switches the calling process for good to a named user.
//
// The order is supplementary groups, then gid, then uid (each later step needs the privilege the
// earlier ones still have), every result is checked, and the outcome is verified afterwards.
// Any failure or doubt returns 0; the caller must then not go on as if switched.
//
// It runs in a child forked from a caller that may have threads, so it allocates nothing itself:
// its buffers are one anonymous mapping. The user and group lookups go through the C library
// (see the README on what that leaves to the caller).
#include "orva_platform.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace {

// The kernel's limit on supplementary groups (NGROUPS_MAX), plus the primary group.
constexpr int kMaxGroups = 65536 + 1;
constexpr std::size_t kPasswdBufferSize = std::size_t{1} << 20;

// The lookups' buffers, in one mapping: only the pages used are ever touched.
struct Scratch {
    char passwdBuffer[kPasswdBufferSize];
    gid_t wanted[kMaxGroups];
    gid_t have[kMaxGroups];
};

class ScratchMapping {
public:
    ScratchMapping()
        : base_(::mmap(nullptr, sizeof(Scratch), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {}
    ~ScratchMapping()
    {
        if (base_ != MAP_FAILED)
            ::munmap(base_, sizeof(Scratch));
    }
    ScratchMapping(const ScratchMapping&) = delete;
    ScratchMapping& operator=(const ScratchMapping&) = delete;
    Scratch* get() const { return base_ == MAP_FAILED ? nullptr : static_cast<Scratch*>(base_); }

private:
    void* base_;
};

// Looks the user up without static buffers; false for an unknown user or a failed lookup.
bool lookUpUser(const char* user, passwd& entry, char* buffer)
{
    for (;;) {
        passwd* found = nullptr;
        const int rc = ::getpwnam_r(user, &entry, buffer, kPasswdBufferSize, &found);
        if (rc == EINTR)
            continue;
        return rc == 0 && found != nullptr;
    }
}

// Sorts groups[0, count) and drops repeats; returns the new count.
int sortedUnique(gid_t* groups, int count)
{
    std::sort(groups, groups + count);
    return static_cast<int>(std::unique(groups, groups + count) - groups);
}

// The groups the user belongs to by the group database, primary group included, sorted; -1
// when they cannot be listed.
int expectedGroups(const char* user, gid_t gid, gid_t* groups)
{
    int count = kMaxGroups;
    if (::getgrouplist(user, gid, groups, &count) < 0)
        return -1;
    return sortedUnique(groups, count);
}

// The process's supplementary groups plus its gid, sorted; -1 on failure.
int currentGroups(gid_t gid, gid_t* groups)
{
    const int count = ::getgroups(kMaxGroups - 1, groups);
    if (count < 0)
        return -1;
    groups[count] = gid;
    return sortedUnique(groups, count + 1);
}

bool idsAre(uid_t uid, gid_t gid)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    return ruid == uid && euid == uid && suid == uid && rgid == gid && egid == gid && sgid == gid;
}

// For a non-root user every way back to root must be refused.
bool rootIsOutOfReach(uid_t uid, gid_t gid)
{
    if (uid == 0)
        return true;
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::setresuid(0, 0, 0) == 0)
        return false;
    if (gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0 || ::setresgid(0, 0, 0) == 0))
        return false;
    return true;
}

// setenv is not thread-safe; this runs in the runner's child, which has a single thread.
bool setLoginVariables(const passwd& pw)
{
    // NOLINTBEGIN(concurrency-mt-unsafe)
    return ::setenv("HOME", pw.pw_dir, 1) == 0 && ::setenv("USER", pw.pw_name, 1) == 0 &&
           ::setenv("LOGNAME", pw.pw_name, 1) == 0 && ::setenv("SHELL", pw.pw_shell, 1) == 0;
    // NOLINTEND(concurrency-mt-unsafe)
}

}  // namespace

extern "C" int InitCredentialsByName(const char* user, int flag)
{
    if (user == nullptr || *user == '\0')
        return 0;
    const ScratchMapping mapping;
    Scratch* scratch = mapping.get();
    passwd pw{};
    if (scratch == nullptr || !lookUpUser(user, pw, scratch->passwdBuffer))
        return 0;
    const uid_t uid = pw.pw_uid;
    const gid_t gid = pw.pw_gid;

    const int wanted = expectedGroups(user, gid, scratch->wanted);
    if (wanted < 0 || ::initgroups(user, gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
        return 0;

    const int have = currentGroups(gid, scratch->have);
    if (!idsAre(uid, gid) || have != wanted ||
        !std::equal(scratch->have, scratch->have + have, scratch->wanted) ||
        !rootIsOutOfReach(uid, gid))
        return 0;
    if (flag != 0 && !setLoginVariables(pw))
        return 0;
    return 1;
}
