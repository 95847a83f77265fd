// SPDX-License-Identifier: MIT
// Test-side definitions of fsync, rename and renameat that record the order of a save's
// durable steps and can make a sync fail. The dynamic linker prefers the executable's
// definitions, so the library's calls land here.
#pragma once

#include <string>
#include <vector>

namespace saveHooks {

// "fsync file", "fsync directory", "rename": the calls since the last clear, oldest first.
extern std::vector<std::string> calls;
// Non-zero: fsync of a directory (or of a regular file) fails with this errno, after the real
// call has synced it.
extern int directoryFsyncErrno;
extern int fileFsyncErrno;

// Forgets the calls and stops injecting failures.
void reset();

}  // namespace saveHooks
