// SPDX-License-Identifier: MIT
// ProcessRunner: describes a program to start (path, full argument vector, environment
// additions, user identity) and runs it, capturing or redirecting its output.
//
// Caller duties: serialise calls to run() across threads (it changes the process-wide SIGCHLD
// disposition for the length of the call), and do not reap every child from a SIGCHLD handler
// (run() would lose its child's status). Overload traps: run(0, false) binds to
// run(bool wait, bool captureStdout) and so means no-wait; ProcessRunner(path, nullptr) is
// ambiguous, write ProcessRunner(path, (const char*)nullptr).
#pragma once

#include <orvautils/Export.h>

#include <memory>
#include <string>

namespace ORVAUtils {

struct ProcessRunnerData;

class ORVAUTILS_API ProcessRunner {
public:
    // path is executed as given (no PATH search); arg1... form the whole argument vector,
    // argv[0] included, up to the first null pointer.
    ProcessRunner(const char* path, const char* arg1 = nullptr, const char* arg2 = nullptr,
                  const char* arg3 = nullptr, const char* arg4 = nullptr,
                  const char* arg5 = nullptr, const char* arg6 = nullptr,
                  const char* arg7 = nullptr, const char* arg8 = nullptr,
                  const char* arg9 = nullptr);
    // argv is a null-terminated array; it may be empty.
    ProcessRunner(const char* path, const char** argv);
    ProcessRunner(const ProcessRunner& other);
    ProcessRunner& operator=(const ProcessRunner& other);
    ~ProcessRunner();

    void addArguments(const char* arg1 = nullptr, const char* arg2 = nullptr,
                      const char* arg3 = nullptr, const char* arg4 = nullptr,
                      const char* arg5 = nullptr, const char* arg6 = nullptr,
                      const char* arg7 = nullptr, const char* arg8 = nullptr,
                      const char* arg9 = nullptr);
    // Sets a variable for the child, overriding an inherited one of the same name.
    void addEnv(const std::string& name, const std::string& value);
    // Runs the child as user (empty: no switch). flag false also sets HOME, USER, LOGNAME and
    // SHELL from the user's passwd entry.
    void setRuntimeIdentity(const std::string& user, bool flag);

    // The arguments joined by single spaces, unquoted.
    std::string toString();
    std::string getCapturedOutput();
    std::string getCapturedOutputErr();

    // forkFlags: bit 64 means no-wait (returns 0 once the child exists). Kept streams go to
    // pipes captured into getCapturedOutput()/getCapturedOutputErr(), or, when redirectFd >= 0,
    // to that descriptor; other streams and standard input are /dev/null. Returns the exit
    // status (0-255) in wait mode, or -1 on failure or when a signal ended the child.
    int run(int forkFlags, bool captureStdout, bool captureStderr, int redirectFd);
    int run(int forkFlags, bool captureStdout, bool captureStderr);
    int run(bool wait, bool captureStdout);
    int run(bool wait, bool captureStdout, bool captureStderr);

private:
    std::unique_ptr<ProcessRunnerData> data_;
};

}  // namespace ORVAUtils
