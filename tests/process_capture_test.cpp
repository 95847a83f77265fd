// SPDX-License-Identifier: MIT
// Captured output: every byte of each stream, large outputs, a second capture, signals
// during the drain.
#include "process_run_fixture.h"

#include <sys/time.h>

#include <fstream>
#include <random>
#include <string>

namespace {

using namespace runtest;

using ProcessCapture = RunTest;

TEST_F(ProcessCapture, CapturesEachStreamExactly)
{
    ProcessRunner runner = shell("printf 'hello\\n'; printf 'oops' >&2; exit 3");
    EXPECT_EQ(runner.run(true, true), 3);
    EXPECT_EQ(runner.getCapturedOutput(), "hello\n");
    EXPECT_EQ(runner.getCapturedOutputErr(), "");

    EXPECT_EQ(runner.run(0, false, true), 3);
    EXPECT_EQ(runner.getCapturedOutput(), "hello\n") << "an uncaptured stream keeps its text";
    EXPECT_EQ(runner.getCapturedOutputErr(), "oops");

    EXPECT_EQ(runner.run(true, false), 3);
    EXPECT_EQ(runner.getCapturedOutput(), "hello\n");
    EXPECT_EQ(runner.getCapturedOutputErr(), "oops");

    ProcessRunner copy(runner);  // the captured text comes along
    EXPECT_EQ(copy.getCapturedOutput(), "hello\n");
    EXPECT_EQ(copy.getCapturedOutputErr(), "oops");
}

TEST_F(ProcessCapture, KeepsNulBytesAndEveryArgumentByte)
{
    ProcessRunner nul = shell("printf 'a\\000b\\000'; printf '\\000x' >&2");
    EXPECT_EQ(nul.run(0, true, true), 0);
    EXPECT_EQ(nul.getCapturedOutput(), std::string("a\0b\0", 4));
    EXPECT_EQ(nul.getCapturedOutputErr(), std::string("\0x", 2));

    ProcessRunner args("/bin/sh", "sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "'\"", "\n",
                       "\x80\xff");
    EXPECT_EQ(args.run(true, true), 0);
    EXPECT_EQ(args.getCapturedOutput(), "a b|'\"|\n|\x80\xff|");
}

// Large outputs arrive whole, also when the child fills one pipe while the other is idle, or
// both at once.
TEST_F(ProcessCapture, CapturesMegabytesOnBothStreams)
{
    std::string big(5 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : big)
        c = static_cast<char>(random());
    std::string big2 = big.substr(1000) + "tail";
    {
        std::ofstream(dir / "big", std::ios::binary) << big;
        std::ofstream(dir / "big2", std::ios::binary) << big2;
    }
    const std::string b = "'" + dir / "big" + "'", b2 = "'" + dir / "big2" + "'";
    for (const std::string& script :
         {"cat " + b + " >&2; cat " + b2, "cat " + b2 + "; cat " + b + " >&2",
          "cat " + b + " >&2 & cat " + b2 + "; wait"}) {
        ProcessRunner runner = shell(script);
        EXPECT_EQ(runner.run(0, true, true), 0) << script;
        EXPECT_TRUE(runner.getCapturedOutput() == big2) << script;
        EXPECT_TRUE(runner.getCapturedOutputErr() == big) << script;
    }
}

// A runner that captures again reuses its storage: shorter, empty and longer texts all come out
// exact, with nothing of the previous text left.
TEST_F(ProcessCapture, CapturingAgainReplacesTheText)
{
    std::string big(6 * 1024 * 1024, '\0');
    std::mt19937 random(11);
    for (char& c : big)
        c = static_cast<char>(random());
    std::ofstream(dir / "big", std::ios::binary) << big;
    const std::string sizeFile = dir / "size";
    ProcessRunner runner = shell("head -c $(cat '" + sizeFile + "') '" + dir / "big" + "'");
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{100}, std::size_t{0},
                             std::size_t{200000}, big.size()}) {
        std::ofstream(sizeFile) << size;
        EXPECT_EQ(runner.run(true, true), 0);
        EXPECT_TRUE(runner.getCapturedOutput() == big.substr(0, size)) << size;
    }
}

// The storage of the texts is wiped in the fork that starts a child, and only in that
// fork: a process that the caller forks afterwards, without an exec, reads both texts whole.
TEST_F(ProcessCapture, TextsStayWholeInProcessesTheCallerForks)
{
    const std::string big(3 * 1024 * 1024 + 5, 'a');
    std::ofstream(dir / "big", std::ios::binary) << big;
    const std::string file = "'" + dir / "big" + "'";
    ProcessRunner runner = shell("cat " + file + "; cat " + file + " >&2");
    for (int run = 0; run < 2; ++run) {  // the second run's fork meets storage of the first's
        ASSERT_EQ(runner.run(0, true, true), 0);
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(runner.getCapturedOutput() == big && runner.getCapturedOutputErr() == big ? 0
                                                                                              : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ", status " << status;
    }
}

TEST_F(ProcessCapture, SignalsDuringTheRunAreRetried)
{
    struct sigaction tick {};
    tick.sa_handler = noteSignal;  // no SA_RESTART: every blocking call sees EINTR
    ::sigaction(SIGALRM, &tick, nullptr);
    itimerval every{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, nullptr);

    // Interrupts the poll over two pipes, the read of a single one, and the wait.
    ProcessRunner both = shell("sleep 0.1; printf out; sleep 0.1; printf err >&2; exit 4");
    ProcessRunner one = shell("sleep 0.1; printf out; exit 5");
    ProcessRunner none = shell("sleep 0.1; exit 6");
    int rcBoth = both.run(0, true, true), rcOne = one.run(true, true),
        rcNone = none.run(true, false);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);

    EXPECT_EQ(rcBoth, 4);
    EXPECT_EQ(both.getCapturedOutput(), "out");
    EXPECT_EQ(both.getCapturedOutputErr(), "err");
    EXPECT_EQ(rcOne, 5);
    EXPECT_EQ(one.getCapturedOutput(), "out");
    EXPECT_EQ(rcNone, 6);
}

}  // namespace
