// SPDX-License-Identifier: MIT
#include "process/sigchld_guard.h"

#include <csignal>
#include <mutex>

namespace ORVAUtils {

namespace {

bool isIgnored(const struct sigaction& action)
{
    // With SA_SIGINFO the handler is held in sa_sigaction, which may share storage with
    // sa_handler, so the flag is tested first.
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool isDefault(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// What the first guard changed, kept until the last one goes.
struct SharedChange {
    std::mutex lock;
    int guards = 0;
    bool hadNoChildWait = false;
    bool wasIgnored = false;
};

SharedChange& shared()
{
    static SharedChange change;
    return change;
}

void letWaitpidSeeChildren(SharedChange& change)
{
    struct sigaction action {};
    // Cleared before any early return, so that putBack undoes nothing left over from an earlier
    // round of guards.
    change.hadNoChildWait = change.wasIgnored = false;
    if (::sigaction(SIGCHLD, nullptr, &action) != 0)
        return;
    const bool hadNoChildWait = (action.sa_flags & SA_NOCLDWAIT) != 0;
    const bool wasIgnored = isIgnored(action);
    if (!hadNoChildWait && !wasIgnored)
        return;  // nothing to change
    action.sa_flags &= ~SA_NOCLDWAIT;
    if (wasIgnored)
        action.sa_handler = SIG_DFL;
    // Recorded only once the kernel has accepted the change; after a failure both stay false and
    // putBack does nothing.
    if (::sigaction(SIGCHLD, &action, nullptr) == 0) {
        change.hadNoChildWait = hadNoChildWait;
        change.wasIgnored = wasIgnored;
    }
}

void putBack(const SharedChange& change)
{
    if (!change.hadNoChildWait && !change.wasIgnored)
        return;
    struct sigaction action {};
    // The action is read afresh because the program may have installed another while guards were
    // alive; its handler and mask must survive.
    if (::sigaction(SIGCHLD, nullptr, &action) != 0)
        return;
    if (change.hadNoChildWait)
        action.sa_flags |= SA_NOCLDWAIT;
    if (change.wasIgnored && isDefault(action))
        action.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

SigchldGuard::SigchldGuard()
{
    SharedChange& change = shared();
    const std::lock_guard<std::mutex> hold(change.lock);
    // Two overlapping runs take the count through 1, 2, 1, 0, and only the first and last steps
    // touch SIGCHLD. The lock is held during the change, so a second guard cannot return before it
    // is done.
    if (change.guards++ == 0)
        letWaitpidSeeChildren(change);
}

SigchldGuard::~SigchldGuard()
{
    SharedChange& change = shared();
    const std::lock_guard<std::mutex> hold(change.lock);
    if (--change.guards == 0)
        putBack(change);
}

}  // namespace ORVAUtils
