// SPDX-License-Identifier: MIT
// ProcessRunner::run: starts the described program, captures or redirects its output and waits.
//
// Everything the child needs (descriptors, argument array, environment block, log text) is
// prepared in the parent, so between fork and exec the child only makes a short, fixed list of
// async-signal-safe system calls, plus the platform's credentials call. An exec failure's errno
// comes back through a close-on-exec pipe, and the parent writes the log line.
#include "common/retry.h"
#include "common/unique_fd.h"
#include "process/child_environment.h"
#include "process/descriptor_sweep.h"
#include "process/pipe_capture.h"
#include "process/process_runner_data.h"
#include "process/sigchld_guard.h"

#include <fcntl.h>
#include <orva_platform.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <vector>

namespace ORVAUtils {

namespace {

constexpr int kNoWaitFlag = 64;
constexpr const char* kSourceFile = "process.cpp";

// Moves a descriptor to 3 or above (close-on-exec), so that setting up 0, 1 and 2 in the child
// can never overwrite it, even when the caller has some of 0-2 closed.
bool liftAboveStdio(UniqueFd& fd)
{
    if (fd.get() > STDERR_FILENO)
        return true;
    UniqueFd lifted(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!lifted.valid())
        return false;
    fd = std::move(lifted);
    return true;
}

// A close-on-exec pipe whose write end (the child's side) is above 0-2.
bool createPipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return liftAboveStdio(writeEnd);
}

// /dev/null above 0-2, or invalid when it cannot be opened.
UniqueFd openDevNull()
{
    UniqueFd fd(retryOnEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }));
    if (fd.valid() && !liftAboveStdio(fd))
        fd.reset();
    return fd;
}

// line: the line of the call that reports the failure. errno is left as it is for %m, a glibc
// extension that syslog expands and -Wpedantic does not know.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void logRunFailure(int line, const char* commandLine, int ret)
{
    syslog(LOG_ERR, "%s:%d Failed to run %s, ret=[%d], %m", kSourceFile, line, commandLine, ret);
}
#pragma GCC diagnostic pop

// What the child does, all decided before the fork.
struct ChildPlan {
    int devNull;       // -1: /dev/null could not be opened; 0-2 then stay as inherited
    int stdoutSource;  // descriptors above 0-2 that become 1 and 2
    int stderrSource;
    int descriptorLimit;  // last resort for closing one by one, without close_range and /proc
    int execStatus;       // write end of the exec-status pipe, above 0-2; -1: none
    const char* path;
    char* const* argv;
    char** environment;
    const char* identity;  // nullptr: keep the caller's credentials
    int credentialsFlag;
    const char* commandLine;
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
    if (plan.devNull >= 0 && !(duplicateOnto(plan.stdoutSource, STDOUT_FILENO) &&
                               duplicateOnto(plan.stderrSource, STDERR_FILENO) &&
                               duplicateOnto(plan.devNull, STDIN_FILENO)))
        _exit(1);
    // The exec-status pipe stays, close-on-exec: a successful exec closes it.
    closeFromThree(plan.execStatus, plan.devNull, plan.descriptorLimit);
    // The credentials call may set variables of its own; they go into this block and reach
    // the program because execve is handed environ, not the block itself.
    environ = plan.environment;
    if (plan.identity != nullptr && !switchIdentity(plan.identity, plan.credentialsFlag))
        _exit(1);
    ::execve(plan.path, plan.argv, environ);
    const int error = errno;
    if (plan.execStatus >= 0 && ::write(plan.execStatus, &error, sizeof error) < 0)
        _exit(1);  // the parent then sees end of file and cannot tell; the status is 1 either way
    _exit(1);
}

int waitForChild(pid_t pid, const std::string& commandLine)
{
    int status = 0;
    const pid_t ret = retryOnEintr([&] { return ::waitpid(pid, &status, 0); });
    if (ret == pid && WIFEXITED(status))
        return WEXITSTATUS(status);
    logRunFailure(__LINE__, commandLine.c_str(), ret);
    syslog(LOG_ERR, "%s:%d Failed to get status WIFEXITED:[%d],WIFSIGNALED:[%d],WTERMSIG:[%d]",
           kSourceFile, __LINE__, WIFEXITED(status) ? 1 : 0, WIFSIGNALED(status) ? 1 : 0,
           status & 0x7f);
    return -1;
}

// The errno of the child's failed exec, or 0 when the exec succeeded (it closed the pipe: end of
// file) or the child ended before it.
int execError(UniqueFd& statusRead)
{
    int error = 0;
    if (statusRead.valid() && retryOnEintr([&] {
                                  return ::read(statusRead.get(), &error, sizeof error);
                              }) != static_cast<ssize_t>(sizeof error))
        error = 0;
    statusRead.reset();
    return error;
}

void reportExecFailure(int error, const std::string& commandLine)
{
    if (error == 0)
        return;
    errno = error;
    logRunFailure(__LINE__, commandLine.c_str(), -1);
}

int pipeFailed()
{
    syslog(LOG_ERR, "Failed to create pipe %d", errno);
    return -1;
}

}  // namespace

int ProcessRunner::run(int forkFlags, bool captureStdout, bool captureStderr, int redirectFd)
{
    const bool wait = (forkFlags & kNoWaitFlag) == 0;
    const bool redirect = redirectFd >= 0;

    // /dev/null before the pipes and the copy of redirectFd: when descriptors run short, those
    // then fail the call, instead of /dev/null failing and the child's streams staying as
    // they are (a run that would report success with its output in the wrong place).
    UniqueFd devNull = openDevNull();

    // Pipes only where something will read them: wait mode without a redirection.
    CapturedStream out{UniqueFd(), &data_->capturedOutput};
    CapturedStream err{UniqueFd(), &data_->capturedOutputErr};
    UniqueFd outWrite, errWrite;
    if (wait && !redirect && captureStdout && !createPipe(out.readEnd, outWrite))
        return pipeFailed();
    if (wait && !redirect && captureStderr && !createPipe(err.readEnd, errWrite))
        return pipeFailed();

    // The caller's descriptor is copied above 0-2 too: dup2 onto itself would keep a
    // close-on-exec flag, and a low number could be overwritten by the other stream.
    UniqueFd redirectCopy;
    if (redirect && (captureStdout || captureStderr)) {
        redirectCopy.reset(fcntl(redirectFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!redirectCopy.valid())
            return -1;
    }
    // Optional: without it (descriptors exhausted) the run goes on as before, only an exec
    // failure then goes without its log line.
    UniqueFd statusRead, statusWrite;
    if (!createPipe(statusRead, statusWrite))
        statusRead.reset(), statusWrite.reset();
    auto sourceFor = [&](bool captured, const UniqueFd& pipeWrite) {
        if (captured && redirectCopy.valid())
            return redirectCopy.get();
        if (captured && pipeWrite.valid())
            return pipeWrite.get();
        return devNull.get();
    };

    // The argument array, the environment block and the log text; running out of memory here
    // starts nothing.
    std::vector<char*> argv;
    std::optional<ChildEnvironment> environment;
    std::string commandLine;
    try {
        argv.reserve(data_->arguments.size() + 1);
        for (std::string& argument : data_->arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        environment.emplace(environ, data_->environment);
        commandLine = toString();
    } catch (const std::bad_alloc&) {
        return -1;
    }
    const ChildPlan plan{devNull.get(),
                         sourceFor(captureStdout, outWrite),
                         sourceFor(captureStderr, errWrite),
                         descriptorLimit(),
                         statusWrite.get(),
                         data_->programPath.c_str(),
                         argv.data(),
                         environment->get(),
                         data_->runtimeIdentity.empty() ? nullptr : data_->runtimeIdentity.c_str(),
                         data_->runtimeIdentityFlag ? 0 : 1,
                         commandLine.c_str()};

    // Only wait mode touches SIGCHLD: with nothing waiting, a caller that lets the kernel reap
    // its children must keep doing so, or the child would stay a zombie.
    std::optional<SigchldGuard> sigchld;
    if (wait)
        sigchld.emplace();
    const pid_t pid = OLIBCProcForkEx(forkFlags);
    if (pid == 0)
        runChild(plan);
    if (pid < 0)
        return -1;
    statusWrite.reset();
    outWrite.reset();
    errWrite.reset();
    // Like posix_spawn, a no-wait run returns once the exec has succeeded or failed.
    if (!wait) {
        reportExecFailure(execError(statusRead), commandLine);
        return 0;
    }

    std::exception_ptr failure;
    try {
        drainPipes(out, err);
    } catch (const std::bad_alloc&) {
        failure = std::current_exception();  // reap the child first, then pass it on
    }
    reportExecFailure(execError(statusRead), commandLine);
    const int result = waitForChild(pid, commandLine);
    if (failure)
        std::rethrow_exception(failure);
    return result;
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
