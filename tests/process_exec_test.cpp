// SPDX-License-Identifier: MIT
// Starting and collecting the child: fork flags, exit status, exec failures and their log
// lines, the wait, and the credentials call.
#include "process_run_fixture.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

namespace {

using namespace runtest;

using ProcessExec = RunTest;

TEST_F(ProcessExec, ReturnsTheExitStatus)
{
    for (int status : {0, 1, 3, 255}) {
        ProcessRunner runner = shell("exit " + std::to_string(status));
        EXPECT_EQ(runner.run(true, false), status);
    }
}

TEST_F(ProcessExec, NoWaitReturnsWhileTheChildRuns)
{
    const std::string pidFile = dir / "pid";
    ProcessRunner runner = shell("echo $$ > '" + pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" +
                                 pidFile + "'; exec sleep 60");
    EXPECT_EQ(runner.run(false, true), 0);
    EXPECT_THAT(hooks::forkFlags, ElementsAre(kNoWaitFlag));
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0) << "the child is still running";
    while (!fileExists(pidFile))
        ::usleep(1000);
    pid_t child = std::stoi(readFile(pidFile));
    ::kill(child, SIGKILL);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(runner.getCapturedOutput(), "");
}

TEST_F(ProcessExec, ForkFlagsPassUnchanged)
{
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(false, false), 0);
    EXPECT_EQ(runner.run(true, false), 0);
    EXPECT_EQ(runner.run(true, true, true), 0);
    EXPECT_EQ(runner.run(false, true, false), 0);
    EXPECT_EQ(runner.run(0x41, true, true), 0);  // the no-wait bit among others
    EXPECT_EQ(runner.run(0x3, false, false, -1), 0);
    reapAllChildren();
    EXPECT_THAT(hooks::forkFlags, ElementsAre(64, 0, 0, 64, 0x41, 0x3));
}

// The exec failure is logged by the parent with the child's errno; wait mode then sees status 1.
TEST_F(ProcessExec, ExecFailureIsLoggedAndReturnsOne)
{
    for (const std::string& path : {std::string("/nonexistent/program"), dir.path()}) {
        ProcessRunner runner(path.c_str(), "prog", "a b");
        EXPECT_EQ(runner.run(true, true, true), 1) << path;
        EXPECT_EQ(runner.run(false, false), 0) << path;
        reapAllChildren();
        const std::string line =
            "err: process\\.cpp:[0-9]+ Failed to run prog a b, ret=\\[-1\\], " +
            std::string(path[1] == 'n' ? "No such file or directory" : "Permission denied");
        EXPECT_THAT(hooks::logLines(), ElementsAre(MatchesRegex(line), MatchesRegex(line))) << path;
        ::unlink((dir / "log").c_str());
    }
}

// Waits up to 20 s for the child of the last fork to end (reaping it) and kills it after that.
bool lastChildEnds()
{
    for (int tries = 0; tries < 20000; ++tries) {
        if (::waitpid(hooks::lastChild, nullptr, WNOHANG) != 0)
            return true;
        ::usleep(1000);
    }
    ::kill(hooks::lastChild, SIGKILL);
    ::waitpid(hooks::lastChild, nullptr, 0);
    return false;
}

// Another thread is inside syslog when the fork happens, so the child inherits its lock held.
// A child that logged its exec failure would block on it for ever, and a wait-mode run with it.
TEST_F(ProcessExec, ExecFailureWhileAnotherThreadIsInSyslog)
{
    for (bool wait : {true, false}) {
        std::unique_lock<std::mutex> inSyslog(hooks::syslogLock);
        hooks::lastChild = 0;
        auto run = std::async(std::launch::async, [wait] {
            return ProcessRunner("/nonexistent/program", "prog")
                .run(wait ? 0 : kNoWaitFlag, false, false, -1);
        });
        // The child's copy of the lock stays held whatever this thread does from here on.
        while (hooks::lastChild == 0)
            ::usleep(1000);
        inSyslog.unlock();
        if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ::kill(hooks::lastChild, SIGKILL);
            ADD_FAILURE() << "run() hangs: its child blocked on the inherited lock";
        }
        EXPECT_EQ(run.get(), wait ? 1 : 0);
        if (!wait) {
            EXPECT_TRUE(lastChildEnds()) << "the child blocked on the inherited lock";
        }
        EXPECT_THAT(hooks::logLines(),
                    ElementsAre(MatchesRegex("err: process\\.cpp:[0-9]+ Failed to run prog, "
                                             "ret=\\[-1\\], No such file or directory")));
        ::unlink((dir / "log").c_str());
    }
}

// A no-wait run returns once the program runs, like posix_spawn: the child is no longer a copy
// of this test.
TEST_F(ProcessExec, NoWaitReturnsAfterTheExec)
{
    ProcessRunner runner("/bin/sleep", "sleep", "60");
    EXPECT_EQ(runner.run(false, false), 0);
    char running[4096] = {};
    const std::string exe = "/proc/" + std::to_string(hooks::lastChild) + "/exe";
    EXPECT_GT(::readlink(exe.c_str(), running, sizeof running - 1), 0) << exe;
    EXPECT_EQ(std::string(running), std::filesystem::canonical("/bin/sleep").string());
    ::kill(hooks::lastChild, SIGKILL);
    ::waitpid(hooks::lastChild, nullptr, 0);
}

TEST_F(ProcessExec, KilledChildLogsBothLines)
{
    ProcessRunner runner = shell("kill -9 $$");
    EXPECT_EQ(runner.run(true, true), -1);
    EXPECT_THAT(
        hooks::logLines(),
        ElementsAre(MatchesRegex("err: process\\.cpp:[0-9]+ Failed to run sh -c kill -9 \\$\\$, "
                                 "ret=\\[[1-9][0-9]*\\], .*"),
                    MatchesRegex("err: process\\.cpp:[0-9]+ Failed to get status "
                                 "WIFEXITED:\\[0\\],WIFSIGNALED:\\[1\\],WTERMSIG:\\[9\\]")));
}

TEST_F(ProcessExec, FailedWaitLogsBothLines)
{
    hooks::reapInFork = true;  // the child is gone before the runner waits for it
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(true, false), -1);
    EXPECT_THAT(
        hooks::logLines(),
        ElementsAre(
            MatchesRegex(
                "err: process\\.cpp:[0-9]+ Failed to run true, ret=\\[-1\\], No child processes"),
            MatchesRegex("err: process\\.cpp:[0-9]+ Failed to get status "
                         "WIFEXITED:\\[1\\],WIFSIGNALED:\\[0\\],WTERMSIG:\\[0\\]")));
}

TEST_F(ProcessExec, ForkFailureClosesEverythingWithoutALogLine)
{
    hooks::forkErrno = EAGAIN;
    struct sigaction noWait {};
    noWait.sa_handler = SIG_DFL;
    noWait.sa_flags = SA_NOCLDWAIT;
    ::sigaction(SIGCHLD, &noWait, nullptr);
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(0, true, true), -1);
    EXPECT_EQ(runner.run(false, false), -1);
    EXPECT_THAT(hooks::forkFlags, ElementsAre(0, 64));
    EXPECT_TRUE(hooks::logLines().empty());
    struct sigaction after {};
    ::sigaction(SIGCHLD, nullptr, &after);
    EXPECT_NE(after.sa_flags & SA_NOCLDWAIT, 0);
}

TEST_F(ProcessExec, CredentialsCallGetsTheNegatedFlag)
{
    hooks::credentials = hooks::Credentials::Succeed;
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(true, false), 0);  // no identity: no call
    runner.setRuntimeIdentity("someone", true);
    EXPECT_EQ(runner.run(true, false), 0);
    runner.setRuntimeIdentity("other user", false);
    EXPECT_EQ(runner.run(true, false), 0);

    ProcessRunner copy(runner);  // a copy carries the identity
    EXPECT_EQ(copy.run(true, false), 0);
    ProcessRunner assigned("/bin/true", "true");
    assigned = runner;
    EXPECT_EQ(assigned.run(true, false), 0);
    runner.setRuntimeIdentity("", false);
    EXPECT_EQ(runner.run(true, false), 0);
    EXPECT_THAT(hooks::logLines(),
                ElementsAre("credentials someone 0", "credentials other user 1",
                            "credentials other user 1", "credentials other user 1"));
}

TEST_F(ProcessExec, FailedCredentialsRunNothing)
{
    hooks::credentials = hooks::Credentials::Fail;
    ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
    runner.setRuntimeIdentity("someone", true);
    EXPECT_EQ(runner.run(true, false), 1);
    EXPECT_FALSE(fileExists(dir / "marker"));
    EXPECT_THAT(hooks::logLines(), ElementsAre("credentials someone 0"));
}

}  // namespace
