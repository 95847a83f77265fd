// SPDX-License-Identifier: MIT
/// @file
/// @brief ProcessRunner: describes a program to start (path, full argument vector,
/// environment additions, user identity) and runs it, capturing or redirecting its output.
#pragma once

#include <orvautils/Export.h>

#include <memory>
#include <string>

namespace ORVAUtils {

struct ProcessRunnerData;

/// @brief Describes one program and starts it as a child process.
///
/// The description is the file to execute (as given, no PATH search), the program's whole
/// argument vector (`argv[0]` included), additions to the caller's environment and an
/// optional user to run as. run() starts the child with standard input from /dev/null, the
/// standard output and error asked for (captured, sent to a descriptor, or /dev/null), no
/// other descriptor (everything from 3 up is closed), the caller's environment plus the
/// additions, and, with an identity, the user's groups, gid and uid for good in a new
/// session. The child starts through the platform's `OLIBCProcForkEx`, its identity switch
/// through `InitCredentialsByName`.
///
/// Failures are logged to syslog at LOG_ERR with the caller's facility (the library never
/// opens or closes the log): "Failed to create pipe <errno>", and
/// "process.cpp:<line> Failed to run <command line>, ret=[<ret>], <error text>" followed by
/// "process.cpp:<line> Failed to get status WIFEXITED:[0|1],WIFSIGNALED:[0|1],WTERMSIG:[n]"
/// when the exec failed, the child did not end normally or the wait failed. The child itself
/// never logs: an exec failure reaches the parent, which writes that line.
///
/// Thread-safety: run() may be called from any number of threads at once, on distinct
/// objects. In wait mode it sets SIGCHLD's process-wide disposition to its default for the
/// length of the call (SA_NOCLDWAIT cleared, SIG_IGN replaced by SIG_DFL); that change is
/// shared by all wait-mode runs in flight (the first saves and changes it, the last puts it
/// back). The caller must not reap every child from a SIGCHLD handler (`waitpid(-1, ...)`):
/// run() would lose its child's status and return -1. With an identity set, the platform's
/// credentials call runs in the child after the fork and reads the passwd and group files
/// itself (no name-service call): the user and its groups must be in those files, and no
/// other thread may be inside setenv, unsetenv or putenv while such a run starts. One object is
/// used by one thread at a time.
///
/// Overload traps: run(0, false) binds to run(bool wait, bool captureStdout) and so means
/// no-wait; ProcessRunner(path, nullptr) is ambiguous, write
/// ProcessRunner(path, (const char*)nullptr).
///
/// Example:
/// @code
/// ORVAUtils::ProcessRunner runner("/usr/bin/systemctl", "systemctl", "is-active", "sshd");
/// runner.addEnv("LC_ALL", "C");
/// runner.setRuntimeIdentity("nobody", true);   // optional: run as another user
/// int status = runner.run(true, true, true);   // wait, capture stdout and stderr
/// if (status == 0)
///     use(runner.getCapturedOutput());         // every byte, NUL bytes included
/// @endcode
class ORVAUTILS_API ProcessRunner {
public:
    /// @brief Describes the program at @p path with the arguments @p arg1 ... @p arg9.
    ///
    /// @p path is executed as given (no PATH search); the arguments up to the first null
    /// pointer form the whole argument vector, `argv[0]` included.
    ProcessRunner(const char* path, const char* arg1 = nullptr, const char* arg2 = nullptr,
                  const char* arg3 = nullptr, const char* arg4 = nullptr,
                  const char* arg5 = nullptr, const char* arg6 = nullptr,
                  const char* arg7 = nullptr, const char* arg8 = nullptr,
                  const char* arg9 = nullptr);
    /// @brief Describes the program at @p path with the null-terminated argument vector
    /// @p argv (copied; it may be empty).
    ProcessRunner(const char* path, const char** argv);
    /// @brief A copy of the whole description, identity and its flag included; captured
    /// output is copied too.
    ProcessRunner(const ProcessRunner& other);
    /// @brief Replaces this description with a copy of @p other's.
    ProcessRunner& operator=(const ProcessRunner& other);
    /// @brief Frees the description; a child started without waiting is not touched.
    ~ProcessRunner();

    /// @brief Appends @p arg1 ... @p arg9, up to the first null pointer, to the argument
    /// vector.
    void addArguments(const char* arg1 = nullptr, const char* arg2 = nullptr,
                      const char* arg3 = nullptr, const char* arg4 = nullptr,
                      const char* arg5 = nullptr, const char* arg6 = nullptr,
                      const char* arg7 = nullptr, const char* arg8 = nullptr,
                      const char* arg9 = nullptr);
    /// @brief Sets a variable for the child, replacing an inherited one of the same name.
    ///
    /// The caller's own environment is not changed; the child's is prepared before the fork.
    void addEnv(const std::string& name, const std::string& value);
    /// @brief Runs the child as @p user (empty: no switch, the default).
    ///
    /// The child starts a new session (so it has no controlling terminal of the caller's),
    /// then takes the user's supplementary groups, gid and uid for good; the switch is
    /// verified (regaining root fails). @p flag false also sets HOME, USER, LOGNAME and SHELL
    /// from the user's passwd entry. An unknown user or a failed switch starts no program:
    /// the child exits with 1.
    void setRuntimeIdentity(const std::string& user, bool flag);

    /// @brief The arguments joined by single spaces, unquoted: the command line of the log
    /// lines.
    std::string toString();
    /// @brief Standard output captured by the last wait-mode run that captured it (every
    /// byte, NUL bytes included); "" before any.
    std::string getCapturedOutput();
    /// @brief Standard error captured by the last wait-mode run that captured it; "" before
    /// any.
    std::string getCapturedOutputErr();

    /// @brief Starts the program, the full form.
    ///
    /// @p forkFlags goes unchanged to the platform's fork call; its bit 64 means no-wait. A
    /// stream that is kept (@p captureStdout, @p captureStderr) goes through a pipe into
    /// getCapturedOutput() / getCapturedOutputErr(), which each wait-mode run that captures
    /// that stream replaces; with @p redirectFd >= 0 every kept stream goes to that
    /// descriptor instead and nothing is captured. A stream that is not kept, and standard
    /// input, are /dev/null. Everything the child needs (/dev/null, the pipes, a copy of
    /// @p redirectFd, its argument vector and environment) is prepared before the fork.
    /// @return In wait mode, the child's exit status (0-255); 1 when its identity switch or
    /// exec failed; -1 when a signal ended it, the wait failed, or it could not be started
    /// (a pipe, /dev/null or the fork failed, or @p redirectFd is not an open descriptor), in
    /// which case nothing runs. In no-wait mode, 0 once the child exists and its exec has
    /// succeeded or failed, -1 if it could not be started; no pipe is made (kept streams go
    /// to /dev/null or @p redirectFd), SIGCHLD is left alone, and the child is the caller's
    /// to reap (or the kernel's, with SIGCHLD ignored).
    int run(int forkFlags, bool captureStdout, bool captureStderr, int redirectFd);
    /// @brief run(forkFlags, captureStdout, captureStderr, -1).
    int run(int forkFlags, bool captureStdout, bool captureStderr);
    /// @brief Waits (@p wait true, fork flags 0) or not (fork flags 64), standard error
    /// discarded; returns as the full form.
    int run(bool wait, bool captureStdout);
    /// @brief Waits (@p wait true, fork flags 0) or not (fork flags 64); returns as the full
    /// form.
    int run(bool wait, bool captureStdout, bool captureStderr);

private:
    std::unique_ptr<ProcessRunnerData> data_;
};

}  // namespace ORVAUtils
