// SPDX-License-Identifier: MIT
// The runner when memory runs short while it captures: the test's allocator refuses some
// requests, set only around the run under test.
#include "process_test_support.h"

#include <orvautils/ProcessRunner.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Non-zero: requests above this many bytes fail.
std::size_t largestAllowed = 0;
// True: requests above 1 MiB fail when larger than three times the largest granted so far, as
// where address space is short; growing a block by four fails, doubling it does not.
bool limitGrowth = false;
std::size_t largestGranted = 0;

bool refused(std::size_t size)
{
    if (largestAllowed != 0 && size > largestAllowed)
        return true;
    return limitGrowth && size > MiB && size > 3 * largestGranted;
}

}  // namespace

// Replaces the allocator of the whole process, the library's strings included.
void* operator new(std::size_t size)
{
    void* block = refused(size) ? nullptr : std::malloc(std::max<std::size_t>(size, 1));
    if (block == nullptr)
        throw std::bad_alloc();
    if (limitGrowth)
        largestGranted = std::max(largestGranted, size);
    return block;
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

using ORVAUtils::ProcessRunner;

ProcessRunner shell(const char* script)
{
    return ProcessRunner("/bin/sh", "sh", "-c", script);
}

// A capture whose storage cannot grow four-fold still grows as std::string does by itself.
TEST(ProcessMemoryCapture, RefusedGrowthStepStillCapturesEverything)
{
    ProcessRunner runner = shell("head -c 8388608 /dev/zero; printf end");
    limitGrowth = true;
    largestGranted = 0;
    int rc = runner.run(true, true);
    limitGrowth = false;
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(runner.getCapturedOutput() == std::string(8 * MiB, '\0') + "end");
}

// Out of memory: the pipes are closed (the child is not left blocked on a full one), the child
// is reaped, the captured text is empty, the text of a stream not captured this time is kept,
// and std::bad_alloc reaches the caller.
TEST(ProcessMemoryCapture, ExhaustionClosesThePipesReapsTheChildAndThrows)
{
    const auto before = testsupport::openDescriptors();
    TempDir dir;
    const std::string ran = "'" + dir / "ran" + "'";
    // The first run leaves text on both streams, the second floods standard output.
    const std::string script = "test -e " + ran + " || { printf old; printf old >&2; : > " + ran +
                               "; exit; }; printf e >&2; head -c 8388608 /dev/zero";
    ProcessRunner runner = shell(script.c_str());
    ASSERT_EQ(runner.run(0, true, true), 0);
    ASSERT_EQ(runner.getCapturedOutput(), "old");
    largestAllowed = MiB / 2;
    EXPECT_THROW(runner.run(0, true, false), std::bad_alloc);
    largestAllowed = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(testsupport::openDescriptors(), before) << "descriptor left open";
    EXPECT_EQ(runner.getCapturedOutput(), "");
    EXPECT_EQ(runner.getCapturedOutputErr(), "old");
}

}  // namespace
