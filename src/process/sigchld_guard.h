// SPDX-License-Identifier: MIT
// Lets waitpid see the runner's children for as long as any wait-mode run is in flight.
#pragma once

namespace ORVAUtils {

// SA_NOCLDWAIT or a SIG_IGN disposition on SIGCHLD makes the kernel reap children itself, and
// waitpid then fails. The change is shared by all guards alive at once, on any thread: the
// first clears SA_NOCLDWAIT and replaces SIG_IGN by SIG_DFL, and the last to go puts back only
// what was changed: the flag is added to whatever disposition is installed then, and SIG_IGN
// returns only where SIG_DFL is still in place.
class SigchldGuard {
public:
    SigchldGuard();
    ~SigchldGuard();
    SigchldGuard(const SigchldGuard&) = delete;
    SigchldGuard& operator=(const SigchldGuard&) = delete;
};

}  // namespace ORVAUtils
