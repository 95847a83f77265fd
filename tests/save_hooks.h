// SPDX-License-Identifier: MIT
// Test-side definitions of fsync, rename and renameat that record the order of a save's
// durable steps and can make a sync fail, of fallocate and sync_file_range that count the
// reservations and the write-backs started and can refuse them, and of openat and fsetxattr that
// let a test act between two steps or refuse one. The dynamic linker prefers the executable's
// definitions, so the library's calls land here.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace saveHooks {

// "fsync file", "fsync directory", "rename": the calls since the last clear, oldest first.
extern std::vector<std::string> calls;
// Non-zero: fsync of a directory (or of a regular file) fails with this errno, after the real
// call has synced it.
extern int directoryFsyncErrno;
extern int fileFsyncErrno;
// fallocate and sync_file_range calls since the last clear, and the largest length fallocate
// was asked for; non-zero: each fails with this errno, doing nothing.
extern int fallocateCalls;
extern off_t fallocateLargest;
extern int fallocateErrno;
extern int syncFileRangeCalls;
extern int syncFileRangeErrno;
// Set: called before each openat with its name and flags (and before each fsetxattr with the
// attribute's name); a non-zero result fails the call with that errno, doing nothing.
extern std::function<int(const char* name, int flags)> beforeOpenat;
extern std::function<int(const char* attribute)> beforeFsetxattr;

// Forgets the calls, stops injecting failures and unsets the callbacks.
void reset();

}  // namespace saveHooks
