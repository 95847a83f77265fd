// SPDX-License-Identifier: MIT
#include "name_service_hooks.h"

// Without <pwd.h> and <grp.h>, whose declarations would have to match these exactly: only the
// names and the calling convention matter to the dynamic linker.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

struct passwd;
struct group;

namespace {

std::atomic<bool> armed{false};
char logPath[4096];

// True (after recording name) when the call is to fail; false when it is to be passed on.
bool intercepted(const char* name)
{
    if (!armed)
        return false;
    const int fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        char line[64];
        const std::size_t length = std::strlen(name);
        std::memcpy(line, name, length);
        line[length] = '\n';
        (void)!::write(fd, line, length + 1);
        ::close(fd);
    }
    errno = ENOENT;
    return true;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace nss_hooks {

void arm(const std::string& path)
{
    std::strncpy(logPath, path.c_str(), sizeof logPath - 1);
    armed = true;
}

void disarm()
{
    armed = false;
}

}  // namespace nss_hooks

// One definition per lookup: recorded and failed while armed, else the C library's. Default
// visibility: the executable must export them for the libraries to bind to them.
#define ORVA_LOOKUP(result, failure, name, params, args)                 \
    extern "C" __attribute__((visibility("default"))) result name params \
    {                                                                    \
        if (intercepted(#name))                                          \
            return failure;                                              \
        return next<result(*) params>(#name) args;                       \
    }

ORVA_LOOKUP(passwd*, nullptr, getpwnam, (const char* n), (n))
ORVA_LOOKUP(passwd*, nullptr, getpwuid, (uid_t u), (u))
ORVA_LOOKUP(passwd*, nullptr, getpwent, (), ())
ORVA_LOOKUP(int, ENOENT, getpwnam_r, (const char* n, passwd* p, char* b, std::size_t s, passwd** r),
            (n, p, b, s, r))
ORVA_LOOKUP(int, ENOENT, getpwuid_r, (uid_t u, passwd* p, char* b, std::size_t s, passwd** r),
            (u, p, b, s, r))
ORVA_LOOKUP(group*, nullptr, getgrnam, (const char* n), (n))
ORVA_LOOKUP(group*, nullptr, getgrgid, (gid_t g), (g))
ORVA_LOOKUP(group*, nullptr, getgrent, (), ())
ORVA_LOOKUP(int, ENOENT, getgrnam_r, (const char* n, group* g, char* b, std::size_t s, group** r),
            (n, g, b, s, r))
ORVA_LOOKUP(int, ENOENT, getgrgid_r, (gid_t i, group* g, char* b, std::size_t s, group** r),
            (i, g, b, s, r))
ORVA_LOOKUP(int, -1, getgrouplist, (const char* n, gid_t g, gid_t* l, int* c), (n, g, l, c))
ORVA_LOOKUP(int, -1, initgroups, (const char* n, gid_t g), (n, g))
