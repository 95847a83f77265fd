// SPDX-License-Identifier: MIT
// Test-side definitions of syslog, OLIBCProcForkEx and InitCredentialsByName. The dynamic
// linker prefers the executable's definitions, so the library's calls land here, in the parent
// and in its children alike.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace hooks {

// Log lines, as "err: TEXT" for LOG_ERR and "not-err: TEXT" otherwise, and credentials calls,
// as "credentials USER FLAG", are appended to this file from any process; empty drops them.
// A line logged while no descriptor is free is kept in memory instead, and this process's
// such lines come last in logLines().
void setLogFile(const std::string& path);
std::vector<std::string> logLines();
// Forgets every line so far: removes the file and drops the lines kept in memory.
void clearLog();

// Held by syslog for the length of each call, as the C library holds its own lock: a child that
// inherits it held and then logs blocks for ever.
extern std::mutex syslogLock;
// The pid the last fork call returned in the parent, and the SIGCHLD disposition at that
// moment (what the child's end will meet).
extern std::atomic<pid_t> lastChild;
extern std::atomic<bool> sigchldIgnoredAtFork;
extern std::atomic<bool> noChildWaitAtFork;

// Flags of every fork call in this process, oldest first.
extern std::vector<int> forkFlags;
// Non-zero: the fork call fails with this errno.
extern int forkErrno;
// True: the fork call reaps the child itself before returning, so the runner's wait fails.
extern bool reapInFork;

// What InitCredentialsByName does after recording "credentials USER FLAG". Succeed also sets
// ORVA_TEST_FROM_CREDENTIALS to "set by credentials".
enum class Credentials { Forward, Succeed, Fail };
extern Credentials credentials;

}  // namespace hooks
