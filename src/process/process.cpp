// SPDX-License-Identifier: MIT
// ProcessRunner::run: starts the described program, captures or redirects its output and waits.
//
// Everything the child needs (descriptors, argument array, environment block, log text) is
// prepared in the parent, so between fork and exec the child only makes a short, fixed list of
// async-signal-safe system calls, plus the platform's credentials call. An exec failure's errno
// comes back through a close-on-exec pipe, and the parent writes the log line.
#include "common/retry.h"
#include "process/child_descriptors.h"
#include "process/descriptor_sweep.h"
#include "process/exec_block.h"
#include "process/kept_out_of_fork.h"
#include "process/no_wait_flag.h"
#include "process/pipe_capture.h"
#include "process/process_runner_data.h"
#include "process/sigchld_guard.h"

#include <orva_platform.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <optional>

namespace ORVAUtils {

namespace {

constexpr const char* kSourceFile = "process.cpp";

// line: the line of the call that reports the failure. errno is left as it is for %m, a glibc
// extension that syslog expands and -Wpedantic does not know.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void logRunFailure(int line, const std::string& commandLine, int ret)
{
    ::syslog(LOG_ERR, "%s:%d Failed to run %s, ret=[%d], %m", kSourceFile, line,
             commandLine.c_str(), ret);
}
#pragma GCC diagnostic pop

// What the child does, all decided before the fork.
struct ChildPlan {
    // Every descriptor here is open, above 0-2 and close-on-exec.
    int devNull = -1;
    int stdoutSource = -1;  // what becomes 1 and 2
    int stderrSource = -1;
    int execStatus = -1;      // write end of the exec-status pipe
    int descriptorLimit = 0;  // last resort for closing one by one, without close_range and /proc
    const char* path = nullptr;
    char* const* argv = nullptr;
    char** environment = nullptr;
    const char* identity = nullptr;  // nullptr: keep the caller's credentials
    int credentialsFlag = 0;
};

bool duplicateOnto(int source, int target)
{
    return retryOnEintr([&] { return ::dup2(source, target); }) >= 0;
}

// A program run as another user must not keep the caller's controlling terminal (it could read
// it or push input into it), so the child first leaves the caller's session. setsid fails only
// for a process-group leader, which a freshly forked child is not; should it fail anyway, the
// terminal may still be reachable, so the child runs nothing, as for a failed switch.
bool switchIdentity(const char* identity, int credentialsFlag)
{
    return ::setsid() >= 0 && InitCredentialsByName(identity, credentialsFlag) != 0;
}

[[noreturn]] void runChild(const ChildPlan& plan)
{
    // Every source is above 2, so the order of these cannot overwrite one still needed.
    if (!duplicateOnto(plan.stdoutSource, STDOUT_FILENO) ||
        !duplicateOnto(plan.stderrSource, STDERR_FILENO) ||
        !duplicateOnto(plan.devNull, STDIN_FILENO))
        ::_exit(1);
    // The exec-status pipe stays, close-on-exec: a successful exec closes it.
    closeFromThree(plan.execStatus, plan.devNull, plan.descriptorLimit);
    // The credentials call may set variables of its own; they go into this block and reach
    // the program because execve is handed environ, not the block itself.
    environ = plan.environment;
    if (plan.identity != nullptr && !switchIdentity(plan.identity, plan.credentialsFlag))
        ::_exit(1);
    ::execve(plan.path, plan.argv, environ);
    // The parent logs the failure from this errno. Should the write fail, it sees end of file
    // and logs nothing; the status is 1 either way.
    const int error = errno;
    retryOnEintr([&] { return ::write(plan.execStatus, &error, sizeof error); });
    ::_exit(1);
}

// Logs the child's exec failure, if it reported one. End of file means the exec succeeded
// (it closed the pipe) or the child ended before it, which it does without a log line.
void reportExecFailure(UniqueFd& statusRead, const std::string& commandLine)
{
    int error = 0;
    if (retryOnEintr([&] { return ::read(statusRead.get(), &error, sizeof error); }) !=
        static_cast<ssize_t>(sizeof error))
        return;
    errno = error;
    logRunFailure(__LINE__, commandLine, -1);
}

int waitForChild(pid_t pid, const std::string& commandLine)
{
    int status = 0;
    const pid_t ret = retryOnEintr([&] { return ::waitpid(pid, &status, 0); });
    if (ret == pid && WIFEXITED(status))
        return WEXITSTATUS(status);
    logRunFailure(__LINE__, commandLine, ret);
    ::syslog(LOG_ERR, "%s:%d Failed to get status WIFEXITED:[%d],WIFSIGNALED:[%d],WTERMSIG:[%d]",
             kSourceFile, __LINE__, WIFEXITED(status) ? 1 : 0, WIFSIGNALED(status) ? 1 : 0,
             status & 0x7f);
    return -1;
}

// Drains the captured streams, then collects the child: its exit status or -1. When memory
// runs out while draining, the child is still reaped before std::bad_alloc passes on.
int collect(CapturedStream& out, CapturedStream& err, UniqueFd& statusRead, pid_t pid,
            const std::string& commandLine)
{
    std::exception_ptr failure;
    try {
        drainPipes(out, err);
    } catch (const std::bad_alloc&) {
        failure = std::current_exception();
    }
    // After the wait, so that the parent wakes once per run: the child has ended, and with it
    // every copy of the pipe's write end that it held.
    const int result = waitForChild(pid, commandLine);
    reportExecFailure(statusRead, commandLine);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

}  // namespace

int ProcessRunner::run(int forkFlags, bool captureStdout, bool captureStderr, int redirectFd)
{
    const bool wait = (forkFlags & kNoWaitFlag) == 0;

    // Prepare: the child's descriptors, its exec block and its plan. A failure starts nothing.
    ChildDescriptors fds;
    switch (fds.open({captureStdout, captureStderr, redirectFd, /*pipes=*/wait})) {
        case ChildDescriptors::Outcome::kReady:
            break;
        case ChildDescriptors::Outcome::kPipeFailed:
            ::syslog(LOG_ERR, "Failed to create pipe %d", errno);
            return -1;
        case ChildDescriptors::Outcome::kDevNullFailed:
        case ChildDescriptors::Outcome::kRedirectFailed:
            return -1;
    }
    ExecBlock exec;
    if (!exec.prepare(*data_))
        return -1;
    ChildPlan plan;
    plan.devNull = fds.devNull();
    plan.stdoutSource = fds.stdoutSource();
    plan.stderrSource = fds.stderrSource();
    plan.execStatus = fds.statusWrite();
    plan.descriptorLimit = descriptorLimit();
    plan.path = data_->programPath.c_str();
    plan.argv = exec.argv();
    plan.environment = exec.environment();
    if (!data_->runtimeIdentity.empty())
        plan.identity = data_->runtimeIdentity.c_str();
    // Inverted on purpose: setRuntimeIdentity's flag true keeps the caller's HOME, USER, LOGNAME
    // and SHELL, while the platform call's non-zero flag sets them from the passwd entry.
    plan.credentialsFlag = data_->runtimeIdentityFlag ? 0 : 1;

    // Fork. Only wait mode touches SIGCHLD: with nothing waiting, a caller that lets the kernel
    // reap its children must keep doing so, or the child would stay a zombie.
    std::optional<SigchldGuard> sigchld;
    if (wait)
        sigchld.emplace();
    pid_t pid;
    {
        const KeptOutOfFork earlierOutput(data_->capturedOutput, data_->capturedOutputErr);
        pid = OLIBCProcForkEx(forkFlags);
        if (pid == 0)
            runChild(plan);
    }
    if (pid < 0)
        return -1;
    fds.closeChildEnds();

    // Like posix_spawn, a no-wait run returns once the exec has succeeded or failed.
    if (!wait) {
        reportExecFailure(fds.statusRead, exec.commandLine());
        return 0;
    }
    // Drain and wait.
    CapturedStream out{std::move(fds.outRead), &data_->capturedOutput};
    CapturedStream err{std::move(fds.errRead), &data_->capturedOutputErr};
    return collect(out, err, fds.statusRead, pid, exec.commandLine());
}

int ProcessRunner::run(int forkFlags, bool captureStdout, bool captureStderr)
{
    return run(forkFlags, captureStdout, captureStderr, -1);
}

int ProcessRunner::run(bool wait, bool captureStdout)
{
    return run(wait ? 0 : kNoWaitFlag, captureStdout, false, -1);
}

int ProcessRunner::run(bool wait, bool captureStdout, bool captureStderr)
{
    return run(wait ? 0 : kNoWaitFlag, captureStdout, captureStderr, -1);
}

}  // namespace ORVAUtils
