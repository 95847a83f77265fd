// SPDX-License-Identifier: MIT
#include "process/descriptor_sweep.h"

#include "common/retry.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace ORVAUtils {

namespace {

constexpr int kFirst = 3;

// [first, last] closed in one call; false where the kernel has no close_range or refuses it.
bool closeRange(unsigned first, unsigned last)
{
    return first > last || ::syscall(SYS_close_range, first, last, 0U) == 0;
}

// The fixed part of the kernel's struct linux_dirent64; the name follows it.
struct DirectoryEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// A descriptor number from a /proc/self/fd entry name, or -1 for "." and "..".
int numberOf(const char* name)
{
    int number = 0;
    for (; *name >= '0' && *name <= '9'; ++name)
        number = number * 10 + (*name - '0');
    return *name == '\0' && number >= 0 ? number : -1;
}

// Closes what the listing shows, reading it again from the start until a pass closes nothing,
// so that closing while reading can hide no entry. False when the listing cannot be read.
bool closeListed(int keep, int listing)
{
    alignas(DirectoryEntry) char buffer[4096];
    for (bool closedAny = true; closedAny;) {
        closedAny = false;
        if (::lseek(listing, 0, SEEK_SET) < 0)
            return false;
        for (;;) {
            const long got = retryOnEintr(
                [&] { return ::syscall(SYS_getdents64, listing, buffer, sizeof buffer); });
            if (got < 0)
                return false;
            if (got == 0)
                break;
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
                const int fd = numberOf(entry->name);
                if (fd >= kFirst && fd != keep && fd != listing) {
                    ::close(fd);
                    closedAny = true;
                }
                at += entry->length;
            }
        }
    }
    return true;
}

}  // namespace

int descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return INT_MAX;
    const rlim_t larger = std::max(limit.rlim_cur, limit.rlim_max);
    return larger > INT_MAX ? INT_MAX : static_cast<int>(larger);
}

void closeFromThree(int keep, int spare, int limit)
{
    const bool closed = keep < kFirst ? closeRange(kFirst, ~0U)
                                      : closeRange(kFirst, static_cast<unsigned>(keep) - 1) &&
                                            closeRange(static_cast<unsigned>(keep) + 1, ~0U);
    if (closed)
        return;
    if (spare >= kFirst && spare != keep)
        ::close(spare);
    // Opened here, so that /proc/self is the child: its list is what the child holds.
    const int listing =
        retryOnEintr([] { return ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (listing < 0 || !closeListed(keep, listing)) {
        for (int fd = kFirst; fd < limit; ++fd)
            if (fd != keep && fd != listing)
                ::close(fd);
    }
    if (listing >= kFirst && listing != keep)
        ::close(listing);
}

}  // namespace ORVAUtils
