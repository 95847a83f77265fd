// SPDX-License-Identifier: MIT
// SIGCHLD's disposition around a run: the real status in wait mode, and the caller's own
// disposition put back.
#include "process_run_fixture.h"

#include <ostream>

namespace {

using namespace runtest;

struct Disposition {
    const char* name;
    void (*handler)(int);
    int flags;
};

const Disposition kDispositions[] = {
    {"NoChildWait", SIG_DFL, SA_NOCLDWAIT},
    {"Ignored", SIG_IGN, 0},
    {"IgnoredNoChildWait", SIG_IGN, SA_NOCLDWAIT},
    {"Handler", noteSignal, SA_RESTART},
    {"Default", SIG_DFL, 0},
};

// Installs the disposition, with SIGUSR1 in its mask so that a mask lost or taken from an
// earlier run shows.
void install(const Disposition& disposition)
{
    struct sigaction action {};
    action.sa_handler = disposition.handler;
    action.sa_flags = disposition.flags;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    ASSERT_EQ(::sigaction(SIGCHLD, &action, nullptr), 0);
}

constexpr int kCallerFlags =
    SA_NOCLDSTOP | SA_NOCLDWAIT | SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_NODEFER | SA_RESETHAND;

// Handler, the flags a caller sets (not the C library's own) and whether SIGUSR1 is masked.
std::string current()
{
    struct sigaction action {};
    ::sigaction(SIGCHLD, nullptr, &action);
    const char* handler = action.sa_handler == SIG_DFL   ? "default"
                          : action.sa_handler == SIG_IGN ? "ignored"
                                                         : "handler";
    return std::string(handler) + " flags " + std::to_string(action.sa_flags & kCallerFlags) +
           " mask " + std::to_string(sigismember(&action.sa_mask, SIGUSR1));
}

using ProcessSigchld = RunTest;

// Each run puts back exactly the disposition it started under, not one that an earlier run
// saw: every ordered pair of dispositions, wait mode after wait mode and after no-wait mode.
TEST_F(ProcessSigchld, RunsInARowEachPutBackTheirOwnDisposition)
{
    ProcessRunner runner = shell("exit 3");
    for (const Disposition& first : kDispositions) {
        for (const Disposition& second : kDispositions) {
            for (const bool firstWaits : {true, false}) {
                const std::string pair = std::string(first.name) + " then " + second.name +
                                         (firstWaits ? "" : ", first without waiting");
                install(first);
                const std::string firstExpected = current();
                EXPECT_EQ(runner.run(firstWaits, false), firstWaits ? 3 : 0) << pair;
                EXPECT_EQ(current(), firstExpected) << pair;
                install(second);
                const std::string secondExpected = current();
                EXPECT_EQ(runner.run(true, false), 3) << pair;
                EXPECT_EQ(current(), secondExpected) << pair;
                if (!firstWaits) {
                    signal(SIGCHLD, SIG_DFL);
                    reapAllChildren();
                }
            }
        }
    }
}

// The disposition's name in test names and messages, instead of a dump of its pointers.
void PrintTo(const Disposition& disposition, std::ostream* out)
{
    *out << disposition.name;
}

class ProcessSigchldKept : public RunTest, public testing::WithParamInterface<Disposition> {};

TEST_P(ProcessSigchldKept, RealStatusAndDispositionRestored)
{
    struct sigaction before {};
    before.sa_handler = GetParam().handler;
    before.sa_flags = GetParam().flags;
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);

    ProcessRunner runner = shell("printf x; exit 7");
    EXPECT_EQ(runner.run(0, true, false), 7);
    EXPECT_EQ(runner.getCapturedOutput(), "x");
    EXPECT_EQ(ProcessRunner("/nonexistent").run(true, false), 1);

    struct sigaction after {};
    ::sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, before.sa_flags & SA_NOCLDWAIT);
}

// Wait mode forks with SIGCHLD at its default, so that waitpid sees the child; no-wait mode
// forks under the caller's own disposition, so that the kernel goes on reaping for it.
TEST_P(ProcessSigchldKept, EachModeForksUnderTheDispositionItNeeds)
{
    struct sigaction before {};
    before.sa_handler = GetParam().handler;
    before.sa_flags = GetParam().flags;
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
    ProcessRunner runner("/bin/true", "true");

    EXPECT_EQ(runner.run(true, false), 0);
    EXPECT_FALSE(hooks::sigchldIgnoredAtFork);
    EXPECT_FALSE(hooks::noChildWaitAtFork);

    EXPECT_EQ(runner.run(false, false), 0);
    EXPECT_EQ(hooks::sigchldIgnoredAtFork, GetParam().handler == SIG_IGN);
    EXPECT_EQ(hooks::noChildWaitAtFork, (GetParam().flags & SA_NOCLDWAIT) != 0);
    reapAllChildren();
}

INSTANTIATE_TEST_SUITE_P(Dispositions, ProcessSigchldKept, testing::ValuesIn(kDispositions),
                         [](const testing::TestParamInfo<Disposition>& row) {
                             return std::string(row.param.name);
                         });

// No-wait mode leaves SIGCHLD alone, so a caller that lets the kernel reap gets no zombie.
TEST_F(ProcessSigchld, NoWaitKeepsAutomaticReaping)
{
    struct sigaction noWait {};
    noWait.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &noWait, nullptr);
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(false, false), 0);
    pid_t seen;
    while ((seen = ::waitpid(-1, nullptr, WNOHANG)) == 0)
        ::usleep(1000);
    EXPECT_EQ(seen, -1) << "the child was left as a zombie";
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
