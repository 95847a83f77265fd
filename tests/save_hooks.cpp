// SPDX-License-Identifier: MIT
#include "save_hooks.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

namespace saveHooks {

std::vector<std::string> calls;
int directoryFsyncErrno = 0;
int fileFsyncErrno = 0;

void reset()
{
    calls.clear();
    directoryFsyncErrno = 0;
    fileFsyncErrno = 0;
}

namespace {

template <typename Function>
Function* next(const char* name)
{
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

}  // namespace saveHooks

// Default visibility: the executable must export these for the library to bind to them.
#define HOOK extern "C" __attribute__((visibility("default")))

HOOK int fsync(int fd)
{
    static auto* real = saveHooks::next<int(int)>("fsync");
    struct stat info {};
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    saveHooks::calls.emplace_back(directory ? "fsync directory" : "fsync file");
    const int result = real(fd);
    const int injected = directory ? saveHooks::directoryFsyncErrno : saveHooks::fileFsyncErrno;
    if (result != 0 || injected == 0)
        return result;
    errno = injected;
    return -1;
}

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
