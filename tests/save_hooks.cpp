// SPDX-License-Identifier: MIT
#include "save_hooks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>

namespace saveHooks {

// These globals have no lock, and a value that one test sets stays in force for the next until
// reset() runs.
std::vector<std::string> calls;
int directoryFsyncErrno = 0;
int fileFsyncErrno = 0;
int fallocateCalls = 0;
off_t fallocateLargest = 0;
int fallocateErrno = 0;
int syncFileRangeCalls = 0;
int syncFileRangeErrno = 0;
std::function<int(const char*, int)> beforeOpenat;
std::function<int(const char*)> beforeFsetxattr;

// Clearing the two callbacks also drops whatever they captured by reference, which must not be
// called once the test's locals are gone.
void reset()
{
    calls.clear();
    directoryFsyncErrno = 0;
    fileFsyncErrno = 0;
    fallocateCalls = 0;
    fallocateLargest = 0;
    fallocateErrno = 0;
    syncFileRangeCalls = 0;
    syncFileRangeErrno = 0;
    beforeOpenat = nullptr;
    beforeFsetxattr = nullptr;
}

namespace {

// Function is a plain function type such as int(int). RTLD_NEXT searches after the object holding
// this code, so it finds the C library's definition; calling the name directly would re-enter the
// hook without end.
template <typename Function>
Function* next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// The callback's errno for a call, or 0. A call that the callback itself makes runs as is.
template <typename Callback, typename... Args>
int injectedErrno(const Callback& callback, Args... args)
{
    // Each instantiation has its own flag, so the openat and fsetxattr callbacks are guarded
    // separately: an openat made inside beforeOpenat skips the callback, but an fsetxattr made
    // there still reaches beforeFsetxattr.
    static thread_local bool inside = false;
    if (!callback || inside)
        return 0;
    inside = true;
    const int injected = callback(args...);
    inside = false;
    return injected;
}

}  // namespace

}  // namespace saveHooks

// Default visibility: the executable must export these for the library to bind to them.
#define HOOK extern "C" __attribute__((visibility("default")))

HOOK int fsync(int fd)
{
    static auto* real = saveHooks::next<int(int)>("fsync");
    struct stat info {};
    // A descriptor that fstat rejects is recorded as a file.
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    saveHooks::calls.emplace_back(directory ? "fsync directory" : "fsync file");
    const int result = real(fd);
    const int injected = directory ? saveHooks::directoryFsyncErrno : saveHooks::fileFsyncErrno;
    // A real failure keeps its own result and errno; injection only turns a success into a
    // failure.
    if (result != 0 || injected == 0)
        return result;
    errno = injected;
    return -1;
}

// Logged under the same name as rename, and before the real call, so a rename that fails is listed
// too.
HOOK int renameat(int oldDirectory, const char* oldName, int newDirectory, const char* newName)
{
    static auto* real = saveHooks::next<int(int, const char*, int, const char*)>("renameat");
    saveHooks::calls.emplace_back("rename");
    return real(oldDirectory, oldName, newDirectory, newName);
}

HOOK int rename(const char* oldPath, const char* newPath)
{
    static auto* real = saveHooks::next<int(const char*, const char*)>("rename");
    saveHooks::calls.emplace_back("rename");
    return real(oldPath, newPath);
}

HOOK int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static auto* real = saveHooks::next<int(int, int, off_t, off_t)>("fallocate");
    ++saveHooks::fallocateCalls;
    // Updated before the refusal below, so refused requests count: lengths 4096 and then 1024
    // leave 4096.
    saveHooks::fallocateLargest = std::max(saveHooks::fallocateLargest, length);
    if (saveHooks::fallocateErrno != 0) {
        errno = saveHooks::fallocateErrno;
        return -1;
    }
    return real(fd, mode, offset, length);
}

HOOK int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    static auto* real =
        saveHooks::next<int(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    ++saveHooks::syncFileRangeCalls;
    if (saveHooks::syncFileRangeErrno != 0) {
        errno = saveHooks::syncFileRangeErrno;
        return -1;
    }
    return real(fd, offset, length, flags);
}

HOOK int openat(int directory, const char* name, int flags, ...)
{
    static auto* real = saveHooks::next<int(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    // The mode argument exists only for these flags, and reading an absent one is undefined.
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; a test for non-zero
    // would also match a plain directory open.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    // The callback runs before the real open, so a file it removes is already gone when that open
    // looks for it.
    if (const int injected = saveHooks::injectedErrno(saveHooks::beforeOpenat, name, flags)) {
        errno = injected;
        return -1;
    }
    return real(directory, name, flags, mode);
}

HOOK int fsetxattr(int fd, const char* attribute, const void* value, size_t size, int flags)
{
    static auto* real =
        saveHooks::next<int(int, const char*, const void*, size_t, int)>("fsetxattr");
    if (const int injected = saveHooks::injectedErrno(saveHooks::beforeFsetxattr, attribute)) {
        errno = injected;
        return -1;
    }
    return real(fd, attribute, value, size, flags);
}
