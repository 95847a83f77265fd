// SPDX-License-Identifier: MIT
// Lets waitpid see the runner's child for the length of one call.
#pragma once

namespace ORVAUtils {

// SA_NOCLDWAIT or a SIG_IGN disposition on SIGCHLD makes the kernel reap children itself, and
// waitpid then fails. The guard clears SA_NOCLDWAIT and replaces SIG_IGN by SIG_DFL, and on
// destruction puts back only what it changed: the flag is added to whatever disposition is
// installed then, and SIG_IGN returns only where SIG_DFL is still in place.
class SigchldGuard {
public:
    SigchldGuard();
    ~SigchldGuard();
    SigchldGuard(const SigchldGuard&) = delete;
    SigchldGuard& operator=(const SigchldGuard&) = delete;

private:
    bool hadNoChildWait_ = false;
    bool wasIgnored_ = false;
};

}  // namespace ORVAUtils
