// SPDX-License-Identifier: MIT
// The child's descriptors: the table of standard streams, closed standard descriptors in the
// caller, nothing from 3 up, and a run that cannot get its descriptors starts nothing.
#include "process_run_fixture.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace runtest;

// One row of the descriptor table: what fds 1 and 2 of the child must be.
enum class Target { DevNull, Pipe, Redirect };
struct TableRow {
    bool captureStdout, captureStderr, redirect, wait;
    Target fd1, fd2;
};

class ProcessDescriptorsTable : public RunTest, public testing::WithParamInterface<TableRow> {};

TEST_P(ProcessDescriptorsTable, ChildGetsExactlyTheseDescriptors)
{
    const TableRow row = GetParam();
    const std::string redirectPath = dir / "redirect";
    // Close-on-exec on the caller's descriptor must not reach the child.
    UniqueFd redirect(
        ::open(redirectPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    ASSERT_GE(redirect.get(), 0);

    ProcessRunner runner = probeRunner();
    int rc = -2;
    const std::string report = probe(runner, row.wait ? 0 : kNoWaitFlag, row.captureStdout,
                                     row.captureStderr, row.redirect ? redirect.get() : -1, &rc);
    EXPECT_EQ(rc, 0);

    auto expected = [&](int fd, Target target) {
        switch (target) {
            case Target::DevNull:
                return "fd " + std::to_string(fd) + " /dev/null";
            case Target::Redirect:
                return "fd " + std::to_string(fd) + " " + redirectPath;
            case Target::Pipe:
                return "fd " + std::to_string(fd) + " pipe:";
        }
        return std::string();
    };
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line) && line.rfind("fd ", 0) == 0;)
        lines.push_back(line.substr(0, line.find('[')));
    EXPECT_THAT(lines, ElementsAre("fd 0 /dev/null", expected(1, row.fd1), expected(2, row.fd2)))
        << report;
    EXPECT_THAT(report, HasSubstr("stdin eof\n"));

    EXPECT_EQ(runner.getCapturedOutput(), row.fd1 == Target::Pipe ? "probe-out\n" : "");
    EXPECT_EQ(runner.getCapturedOutputErr(), row.fd2 == Target::Pipe ? "probe-err\n" : "");
    std::string redirected = (row.fd1 == Target::Redirect ? "probe-out\n" : std::string()) +
                             (row.fd2 == Target::Redirect ? "probe-err\n" : "");
    EXPECT_EQ(readFile(redirectPath), redirected);
}

const TableRow kTable[] = {
    // captureStdout, captureStderr, redirect, wait -> fd 1, fd 2
    {false, false, false, true, Target::DevNull, Target::DevNull},
    {false, false, true, true, Target::DevNull, Target::DevNull},
    {false, true, false, true, Target::DevNull, Target::Pipe},
    {false, true, true, true, Target::DevNull, Target::Redirect},
    {true, false, false, true, Target::Pipe, Target::DevNull},
    {true, true, false, true, Target::Pipe, Target::Pipe},
    {true, false, true, true, Target::Redirect, Target::DevNull},
    {true, true, true, true, Target::Redirect, Target::Redirect},
    // No-wait mode creates no pipes: what would be captured goes to /dev/null.
    {false, false, false, false, Target::DevNull, Target::DevNull},
    {false, true, false, false, Target::DevNull, Target::DevNull},
    {true, true, false, false, Target::DevNull, Target::DevNull},
    {false, true, true, false, Target::DevNull, Target::Redirect},
    {true, true, true, false, Target::Redirect, Target::Redirect},
};
std::string nameOf(const TableRow& row)
{
    return std::string(row.captureStdout ? "Out" : "NoOut") +
           (row.captureStderr ? "Err" : "NoErr") + (row.redirect ? "Redirect" : "") +
           (row.wait ? "Wait" : "NoWait");
}
// The row's name in test names and messages, instead of a dump of its bytes.
void PrintTo(const TableRow& row, std::ostream* out)
{
    *out << nameOf(row);
}
std::string rowName(const testing::TestParamInfo<TableRow>& info)
{
    return nameOf(info.param);
}
INSTANTIATE_TEST_SUITE_P(EveryRow, ProcessDescriptorsTable, testing::ValuesIn(kTable), rowName);

using ProcessDescriptors = RunTest;
using ProcessDescriptorsNeedsRoot = RunTest;

TEST_F(ProcessDescriptors, RedirectFdMayBeOneOfTheStandardDescriptors)
{
    const std::string redirectPath = dir / "redirect";
    UniqueFd file(::open(redirectPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
    UniqueFd savedStderr(::fcntl(2, F_DUPFD_CLOEXEC, 3));
    ASSERT_GE(file.get(), 0);
    ASSERT_GE(savedStderr.get(), 0);
    ::dup2(file.get(), 2);
    ::fcntl(2, F_SETFD, FD_CLOEXEC);

    ProcessRunner runner = probeRunner();
    int rc = runner.run(0, true, true, 2);
    ::dup2(savedStderr.get(), 2);

    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(redirectPath), "probe-out\nprobe-err\n");
}

TEST_F(ProcessDescriptors, InvalidRedirectFdStartsNothing)
{
    ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
    EXPECT_EQ(runner.run(0, true, false, 1000), -1);
    EXPECT_TRUE(hooks::forkFlags.empty());
    EXPECT_FALSE(fileExists(dir / "marker"));
}

// With 0, 1 or 2 closed in the caller, pipes and /dev/null land there; the child must still
// get the right descriptors.
class ProcessDescriptorsClosedStandard : public RunTest,
                                         public testing::WithParamInterface<std::vector<int>> {};

TEST_P(ProcessDescriptorsClosedStandard, ChildStillGetsTheTable)
{
    for (bool capture : {true, false}) {
        ProcessRunner runner = probeRunner();
        std::vector<int> saved;
        for (int fd : GetParam())
            saved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
        for (int fd : GetParam())
            ::close(fd);
        int rc = runner.run(0, capture, capture);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            ::dup2(saved[i], GetParam()[i]);
            ::close(saved[i]);
        }

        EXPECT_EQ(rc, 0);
        std::string report = readFile(dir / "report");
        std::regex fds(
            capture ? "fd 0 /dev/null\nfd 1 pipe:\\[\\d+\\]\nfd 2 pipe:\\[\\d+\\]\nstdin eof\n[^]*"
                    : "fd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\nstdin eof\n[^]*");
        EXPECT_TRUE(std::regex_match(report, fds)) << report;
        EXPECT_EQ(runner.getCapturedOutput(), capture ? "probe-out\n" : "");
        EXPECT_EQ(runner.getCapturedOutputErr(), capture ? "probe-err\n" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, ProcessDescriptorsClosedStandard,
                         testing::Values(std::vector<int>{0}, std::vector<int>{1},
                                         std::vector<int>{2}, std::vector<int>{0, 1},
                                         std::vector<int>{0, 1, 2}),
                         [](const testing::TestParamInfo<std::vector<int>>& row) {
                             std::string name = "Closed";
                             for (int fd : row.param)
                                 name += std::to_string(fd);
                             return name;
                         });

TEST_F(ProcessDescriptors, ChildSeesNoDescriptorFromThreeUp)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        limit.rlim_cur = 2048;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    UniqueFd low(::open("/dev/null", O_RDONLY));  // inheritable, no close-on-exec
    UniqueFd high(::fcntl(low.get(), F_DUPFD, 1500));
    ASSERT_GE(low.get(), 3);
    if (high.get() < 0)
        ADD_FAILURE() << "could not place a descriptor above 1023";

    ProcessRunner runner = probeRunner();
    std::string report = probe(runner, 0, true, false, -1);
    EXPECT_THAT(
        report,
        MatchesRegex("fd 0 /dev/null\nfd 1 pipe:\\[[0-9]+\\]\nfd 2 /dev/null\nstdin eof\n.*"));
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Makes close_range fail with ENOSYS in this process and its children, as on a kernel before
// 5.9 or in a sandbox that denies it.
bool denyCloseRange()
{
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without close_range, a descriptor above the current limit (opened before the caller lowered
// it) must not reach the child either. The filter stays with the helper process that runs it.
TEST_F(ProcessDescriptors, WithoutCloseRangeNoDescriptorAboveTheLimitReachesTheChild)
{
    ProcessRunner runner = probeRunner();
    const std::string text = testsupport::inForkedHelper([&]() -> std::string {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max <= 5000)
            return "skip: the hard descriptor limit is below 5001";
        limit.rlim_cur = 5001;
        const int high = ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? ::dup2(0, 5000) : -1;
        limit.rlim_cur = 256;
        if (high != 5000 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "skip: cannot place descriptor 5000";
        if (!denyCloseRange())
            return "skip: cannot install a seccomp filter";
        const auto before = testsupport::openDescriptors();
        const int rc = runner.run(0, true, false, -1);
        if (testsupport::openDescriptors() != before)
            return "the run left a descriptor open in the parent";
        return "run " + std::to_string(rc) + "\n" + readFile(reportPath);
    });
    if (text.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << text;
    EXPECT_THAT(text, MatchesRegex("run 0\nfd 0 /dev/null\nfd 1 pipe:\\[[0-9]+\\]\nfd 2 "
                                   "/dev/null\nstdin eof\n.*"));
}

// What is open in this process beyond before.
std::map<int, std::string> openedSince(const std::map<int, std::string>& before)
{
    std::map<int, std::string> opened;
    for (const auto& [fd, target] : testsupport::openDescriptors())
        if (before.count(fd) == 0 || before.at(fd) != target)
            opened[fd] = target;
    return opened;
}

// While a redirected child runs, the caller holds nothing of the child's: no copy of redirectFd,
// no /dev/null; in wait mode only the exec-status pipe's read end, which the run closes before
// it returns. The child signals that it runs, then waits for a line on a FIFO.
TEST_F(ProcessDescriptors, CallerHoldsNoCopyOfRedirectFdWhileTheChildRuns)
{
    const std::string ready = dir / "ready";
    const std::string go = dir / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    const UniqueFd target(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(target.get(), 0);
    for (const bool wait : {true, false}) {
        ::unlink(ready.c_str());
        ProcessRunner runner = shell("echo started; : > '" + ready + "'; read x < '" + go + "'");
        const auto before = testsupport::openDescriptors();
        std::thread caller([&] { runner.run(wait ? 0 : kNoWaitFlag, true, true, target.get()); });
        for (int i = 0; i < 1000 && !fileExists(ready); ++i)
            ::usleep(10000);
        // The parent closes its ends right after the fork; give it that moment, no more.
        std::map<int, std::string> opened;
        for (int i = 0; i < 200; ++i) {
            opened = openedSince(before);
            const bool onlyStatusPipe =
                opened.size() == 1 && opened.begin()->second.rfind("pipe:", 0) == 0;
            if (wait ? onlyStatusPipe : opened.empty())
                break;
            ::usleep(10000);
        }
        const bool running = fileExists(ready);
        // The child reads its line and ends; the FIFO is held open until the run is over.
        const UniqueFd release(::open(go.c_str(), O_RDWR | O_CLOEXEC));
        EXPECT_EQ(::write(release.get(), "x\n", 2), 2);
        caller.join();
        if (!wait)
            reapAllChildren();
        EXPECT_TRUE(running) << "wait " << wait;
        if (wait) {
            ASSERT_EQ(opened.size(), 1u) << "wait: " << testing::PrintToString(opened);
            EXPECT_THAT(opened.begin()->second, testing::StartsWith("pipe:"));
        } else {
            EXPECT_TRUE(opened.empty()) << "no wait: " << testing::PrintToString(opened);
        }
    }
    EXPECT_EQ(readFile(dir / "out"), "started\nstarted\n");
}

// With one descriptor free, /dev/null gets it and the copy of redirectFd fails: the call
// fails, rather than running the program with its output left on the caller's stdout.
TEST_F(ProcessDescriptors, RedirectionWithOneFreeDescriptorStartsNothing)
{
    ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
    const int target = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(target, 0);
    int rc;
    {
        testsupport::DescriptorsExhausted exhausted(1);
        rc = runner.run(0, true, false, target);
    }
    ::close(target);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(hooks::forkFlags.empty());
    EXPECT_FALSE(fileExists(dir / "marker"));
}

// The capture pipes come first (two descriptors each), then /dev/null (one), the copy of
// redirectFd (one) and the exec-status pipe: the pipe that finds too few left (stdout's,
// stderr's or the exec-status pipe) fails the call, and the failure is logged, even with no
// descriptor free at all.
TEST_F(ProcessDescriptors, PipeCreationFailureIsLoggedAndStartsNothing)
{
    struct Case {
        int spare;
        bool out, err;
        int redirect;  // >= 0: the target's own copy takes one more
    };
    const UniqueFd target(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(target.get(), 0);
    for (const Case c : {Case{0, true, true, -1}, Case{1, true, false, -1}, Case{3, true, true, -1},
                         Case{6, true, true, -1}, Case{2, false, false, -1},
                         Case{4, true, false, -1}, Case{3, true, true, target.get()}}) {
        const std::string what = "spare " + std::to_string(c.spare) + " out " +
                                 std::to_string(c.out) + " err " + std::to_string(c.err) +
                                 " redirect " + std::to_string(c.redirect);
        ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
        int rc;
        {
            testsupport::DescriptorsExhausted exhausted(c.spare);
            rc = runner.run(0, c.out, c.err, c.redirect);
        }
        EXPECT_EQ(rc, -1) << what;
        EXPECT_TRUE(hooks::forkFlags.empty()) << what;
        EXPECT_FALSE(fileExists(dir / "marker")) << what;
        EXPECT_THAT(hooks::logLines(),
                    ElementsAre("err: Failed to create pipe " + std::to_string(EMFILE)))
            << what;
        hooks::clearLog();
    }
}

// Every way of calling run, with and without an identity to switch to.
struct Call {
    int flags;
    bool out, err;
    bool identity;
};
std::vector<Call> everyCall()
{
    std::vector<Call> calls;
    for (const int flags : {0, static_cast<int>(kNoWaitFlag)})
        for (const bool out : {false, true})
            for (const bool err : {false, true})
                for (const bool identity : {false, true})
                    calls.push_back({flags, out, err, identity});
    return calls;
}
std::string describe(const Call& call)
{
    return "flags " + std::to_string(call.flags) + " out " + std::to_string(call.out) + " err " +
           std::to_string(call.err) + " identity " + std::to_string(call.identity);
}

// Runs a program that leaves a marker, and reports the result and whether it ran.
std::string runCall(const Call& call, const std::string& marker)
{
    ProcessRunner runner = shell("touch '" + marker + "'");
    if (call.identity)
        runner.setRuntimeIdentity("someone", true);
    const int rc = runner.run(call.flags, call.out, call.err);
    reapAllChildren();
    return "run " + std::to_string(rc) + (fileExists(marker) ? " ran" : " nothing ran");
}

// With no descriptor free for /dev/null the child would read the caller's standard input and
// write to its output: nothing starts, whatever the mode. Where a capture pipe is asked for, its
// failure comes first and is logged; /dev/null's is not.
TEST_F(ProcessDescriptors, NoDescriptorForDevNullStartsNothing)
{
    hooks::credentials = hooks::Credentials::Succeed;
    for (const Call& call : everyCall()) {
        std::string result;
        {
            testsupport::DescriptorsExhausted exhausted(0);
            result = runCall(call, dir / "marker");
        }
        EXPECT_EQ(result, "run -1 nothing ran") << describe(call);
        EXPECT_TRUE(hooks::forkFlags.empty()) << describe(call);
        const bool pipes = call.flags == 0 && (call.out || call.err);
        std::vector<std::string> expected;
        if (pipes)
            expected.push_back("err: Failed to create pipe " + std::to_string(EMFILE));
        EXPECT_EQ(hooks::logLines(), expected) << describe(call);
        hooks::clearLog();
    }
}

// The same where /dev/null is missing or no device can be opened there (a chroot, a minimal
// container): a private mount namespace with an empty tmpfs, or one holding a directory of that
// name, over /dev.
TEST_F(ProcessDescriptorsNeedsRoot, MissingDevNullStartsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a private /dev";
    hooks::credentials = hooks::Credentials::Succeed;
    const std::string marker = dir / "marker";
    for (const bool asDirectory : {false, true}) {
        const std::string text = testsupport::inForkedHelper([&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k") != 0)
                return std::string("skip: cannot mount a private /dev: ") + std::strerror(errno);
            if (asDirectory && ::mkdir("/dev/null", 0755) != 0)
                return std::string("skip: mkdir: ") + std::strerror(errno);
            std::string results;
            for (const Call& call : everyCall()) {
                results += describe(call) + ": " + runCall(call, marker) + "\n";
                ::unlink(marker.c_str());
            }
            return results;
        });
        if (text.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << text;
        std::string expected;
        for (const Call& call : everyCall())
            expected += describe(call) + ": run -1 nothing ran\n";
        EXPECT_EQ(text, expected) << (asDirectory ? "a directory" : "absent");
    }
    EXPECT_TRUE(hooks::forkFlags.empty());
    EXPECT_TRUE(hooks::logLines().empty());
}

}  // namespace
