// SPDX-License-Identifier: MIT
#include "process/sigchld_guard.h"

#include <csignal>

namespace ORVAUtils {

namespace {

bool isIgnored(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool isDefault(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

}  // namespace

SigchldGuard::SigchldGuard()
{
    struct sigaction action {};
    if (sigaction(SIGCHLD, nullptr, &action) != 0)
        return;
    hadNoChildWait_ = (action.sa_flags & SA_NOCLDWAIT) != 0;
    wasIgnored_ = isIgnored(action);
    if (!hadNoChildWait_ && !wasIgnored_)
        return;  // nothing to change
    action.sa_flags &= ~SA_NOCLDWAIT;
    if (wasIgnored_)
        action.sa_handler = SIG_DFL;
    if (sigaction(SIGCHLD, &action, nullptr) != 0)
        hadNoChildWait_ = wasIgnored_ = false;
}

SigchldGuard::~SigchldGuard()
{
    if (!hadNoChildWait_ && !wasIgnored_)
        return;
    struct sigaction action {};
    if (sigaction(SIGCHLD, nullptr, &action) != 0)
        return;
    if (hadNoChildWait_)
        action.sa_flags |= SA_NOCLDWAIT;
    if (wasIgnored_ && isDefault(action))
        action.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace ORVAUtils
