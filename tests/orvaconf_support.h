// SPDX-License-Identifier: MIT
// Runs the orvaconf program as a script would, in a temporary directory of the test's own.
#pragma once

#include "common/retry.h"
#include "common/unique_fd.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace orvaconf_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using ORVAUtils::UniqueFd;

inline std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

struct Outcome {
    int status;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct RunOptions {
    bool withoutFileAccessOverride = false;  // root without the right to bypass file modes
    const char* stdoutPath = nullptr;        // standard output goes to this file instead
    const char* program = ORVACONF_PATH;     // orvaconf itself, run through kOrvaconfFd
    std::string input;                       // standard input
    rlim_t addressSpace = RLIM_INFINITY;     // the program's RLIMIT_AS
};

// Takes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of the bounding set, so that a program
// this root process executes is bound by file modes. Unlike a switch to another user, the
// program stays reachable wherever the build tree lies.
inline bool dropFileAccessOverride()
{
    return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

// orvaconf, held open from the start, while the test still has its own identity: a child that
// has switched to another user runs it through this descriptor, so it need not be able to
// reach the build tree (a checkout in root's home, say) by its path.
inline const int kOrvaconfFd = ::open(ORVACONF_PATH, O_PATH | O_CLOEXEC);

// Runs orvaconf with args; the child gets a fresh identity and standard streams only.
inline Outcome orvaconf(const Args& args, const RunOptions& options = {})
{
    UniqueFd in(::memfd_create("in", MFD_CLOEXEC));
    UniqueFd out(::memfd_create("out", MFD_CLOEXEC));
    UniqueFd err(::memfd_create("err", MFD_CLOEXEC));
    if (::write(in.get(), options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size()) ||
        ::lseek(in.get(), 0, SEEK_SET) != 0)
        return {-1, "", "cannot prepare standard input"};
    std::vector<char*> argv{const_cast<char*>(options.program)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int stdoutFd = options.stdoutPath != nullptr
                                 ? ::open(options.stdoutPath, O_WRONLY | O_CLOEXEC)
                                 : out.get();
        if (stdoutFd < 0 || ::dup2(in.get(), 0) < 0 || ::dup2(stdoutFd, 1) < 0 ||
            ::dup2(err.get(), 2) < 0)
            ::_exit(126);
        if (options.withoutFileAccessOverride && !dropFileAccessOverride())
            ::_exit(126);
        const rlimit addressSpace{options.addressSpace, options.addressSpace};
        if (options.addressSpace != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &addressSpace) != 0)
            ::_exit(126);
        if (std::strcmp(options.program, ORVACONF_PATH) == 0)
            ::fexecve(kOrvaconfFd, argv.data(), environ);
        else
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ORVAUtils::retryOnEintr([&] { return ::waitpid(child, &status, 0); });
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(out.get()), readAll(err.get())};
}

// Replaces every "@" argument by path.
inline Args withFile(Args args, const fs::path& path)
{
    for (std::string& arg : args)
        if (arg == "@")
            arg = path.string();
    return args;
}

struct Case {
    Args args;
    int status;
    std::string out;
};

// A temporary directory with file_ in it, holding text().
class OrvaconfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
        file_ = dir_ / "service.conf";
        writeFile(file_, text());
    }

    // The text that file_ starts with.
    virtual std::string text() const = 0;

    Outcome run(const Args& args, const RunOptions& options = {})
    {
        return orvaconf(withFile(args, file_), options);
    }

    // Runs args, expecting status, exactly out on standard output and nothing on standard
    // error; returns the arguments as text for further messages.
    std::string expectRun(const Args& args, int status, const std::string& out,
                          const RunOptions& options = {})
    {
        const Outcome outcome = run(args, options);
        const std::string context = ::testing::PrintToString(args);
        EXPECT_EQ(outcome.status, status) << context;
        EXPECT_EQ(outcome.out, out) << context;
        EXPECT_EQ(outcome.err, "") << context;
        return context;
    }

    // A sticky directory that everyone may write to, inside dir_ (opened to others for it),
    // where another user can plant names; false when it cannot be made.
    bool makeSharedDirectory(fs::path& shared)
    {
        shared = dir_ / "shared";
        std::error_code failed;
        return ::chmod(dir_.c_str(), 0755) == 0 && fs::create_directory(shared, failed) &&
               ::chmod(shared.c_str(), 01777) == 0;
    }

    TempDir tmp_;
    fs::path dir_;  // tmp_'s path
    fs::path file_;
};

}  // namespace orvaconf_test
