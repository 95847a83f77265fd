// SPDX-License-Identifier: MIT
// Test-side definitions of the C library's user and group lookups. The dynamic linker prefers
// the executable's definitions, so a library's calls land here; while armed, each call is
// recorded (from any process, a runner's child included) and fails, and otherwise it is
// passed on to the C library.
#pragma once

#include <string>

namespace nss_hooks {

// Records the name of every lookup, one a line, in the file at path until disarm().
void arm(const std::string& path);
void disarm();

}  // namespace nss_hooks
