// SPDX-License-Identifier: MIT
// The runner's test fixture: fresh hooks, a log file and a report directory per test, and a
// check that no descriptor is left open.
#pragma once

#include "common/unique_fd.h"
#include "process/no_wait_flag.h"
#include "process_hooks.h"
#include "process_test_support.h"

#include <orvautils/ProcessRunner.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <string>

namespace runtest {

using ORVAUtils::kNoWaitFlag;
using ORVAUtils::ProcessRunner;
using ORVAUtils::UniqueFd;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

inline ProcessRunner shell(const std::string& script)
{
    return ProcessRunner("/bin/sh", "sh", "-c", script.c_str());
}

// Reaps the children of no-wait runs (the runner reports no pid).
inline void reapAllChildren()
{
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

// Every test starts with fresh hooks and its own log file, and must leave no descriptor behind.
class RunTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        hooks::setLogFile(dir / "log");
        hooks::forkFlags.clear();
        hooks::forkErrno = 0;
        hooks::credentials = hooks::Credentials::Forward;
        hooks::reapInFork = false;
        descriptorsBefore = testsupport::openDescriptors();
    }
    void TearDown() override
    {
        EXPECT_EQ(testsupport::openDescriptors(), descriptorsBefore) << "descriptor left open";
        hooks::setLogFile("");
        signal(SIGCHLD, SIG_DFL);
    }

    // Runs the probe and returns its report.
    std::string probe(ProcessRunner& runner, int flags, bool out, bool err, int redirectFd,
                      int* result = nullptr)
    {
        int rc = runner.run(flags, out, err, redirectFd);
        if (result != nullptr)
            *result = rc;
        if ((flags & kNoWaitFlag) != 0)
            reapAllChildren();
        return readFile(dir / "report");
    }
    ProcessRunner probeRunner(const char* var = nullptr)
    {
        reportPath = dir / "report";
        return ProcessRunner(CHILD_PROBE, "child_probe", reportPath.c_str(), var);
    }

    TempDir dir;
    std::string reportPath;
    std::map<int, std::string> descriptorsBefore;
};

// A signal handler that does nothing: its signal interrupts blocking calls (EINTR).
inline void noteSignal(int) {}

}  // namespace runtest
