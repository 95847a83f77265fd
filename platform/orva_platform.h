// SPDX-License-Identifier: MIT
// The two platform calls the runner uses, with C linkage as the platform libraries export them.
#pragma once

extern "C" {
// fork(2) with platform flags: 0 in the child, -1 on failure (errno set), else the child's pid.
int OLIBCProcForkEx(int flags);
// Switches the calling process for good to the named user's credentials: 1 on success, 0 on any
// failure. A non-zero flag also sets HOME, USER, LOGNAME and SHELL from the passwd entry.
int InitCredentialsByName(const char* user, int flag);
}
