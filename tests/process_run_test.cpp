// SPDX-License-Identifier: MIT
#include "common/unique_fd.h"
#include "process/no_wait_flag.h"
#include "process_hooks.h"
#include "process_test_support.h"

#include <orvautils/ProcessRunner.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>

using ORVAUtils::ProcessRunner;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

using ORVAUtils::kNoWaitFlag;
using ORVAUtils::UniqueFd;

ProcessRunner shell(const std::string& script)
{
    return ProcessRunner("/bin/sh", "sh", "-c", script.c_str());
}

// Reaps the children of no-wait runs (the runner reports no pid).
void reapAllChildren()
{
    // Waits without WNOHANG, so it blocks until the last child has ended and waitpid fails with
    // ECHILD. errno is read only after a call that returned no pid, and EINTR goes round again. It
    // takes every child of this process, so a test that still needs a child's status must collect
    // it first.
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

// Every test starts with fresh hooks and its own log file, and must leave no descriptor behind.
class RunTest : public testing::Test {
protected:
    // The hooks are globals shared by the tests of this process, so what one test sets would leak
    // into the next without these resets. A failed assertion here also keeps the test body from
    // running.
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        hooks::setLogFile(dir / "log");
        hooks::forkFlags.clear();
        hooks::forkErrno = 0;
        hooks::credentials = hooks::Credentials::Forward;
        hooks::reapInFork = false;
        // Taken last, so that whatever the lines above leave open belongs to the baseline and is
        // not reported as a leak.
        descriptorsBefore = testsupport::openDescriptors();
    }
    void TearDown() override
    {
        // Compared while the log file is still set, the state in which the baseline was taken. The
        // maps hold a text per number, so a descriptor that now refers to something else shows up
        // as well as a new one.
        EXPECT_EQ(testsupport::openDescriptors(), descriptorsBefore) << "descriptor left open";
        hooks::setLogFile("");
        // The disposition belongs to the whole process. Left ignored by a test, it would make the
        // kernel discard the children of later tests, whose waitpid calls would then fail.
        signal(SIGCHLD, SIG_DFL);
    }

    // Runs the probe and returns its report.
    std::string probe(ProcessRunner& runner, int flags, bool out, bool err, int redirectFd,
                      int* result = nullptr)
    {
        int rc = runner.run(flags, out, err, redirectFd);
        if (result != nullptr)
            *result = rc;
        // A no-wait run comes back before the child has finished writing. Waiting for all children
        // here is what makes the report complete before it is read.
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
    // Set by probeRunner() and empty until then. The child gets this path as its first argument
    // and writes its report there.
    std::string reportPath;
    std::map<int, std::string> descriptorsBefore;
};

TEST_F(RunTest, ReturnsTheExitStatus)
{
    // 255 is the top of the eight bits an exit status can carry. 1 is also what a failed exec
    // gives, so the status alone does not tell the two apart.
    for (int status : {0, 1, 3, 255}) {
        ProcessRunner runner = shell("exit " + std::to_string(status));
        EXPECT_EQ(runner.run(true, false), status);
    }
}

TEST_F(RunTest, CapturesEachStreamExactly)
{
    ProcessRunner runner = shell("printf 'hello\\n'; printf 'oops' >&2; exit 3");
    // The form with two bools means wait and capture standard output, so "oops" is not kept here.
    // The form that starts with an int takes flags and then one switch for each stream.
    EXPECT_EQ(runner.run(true, true), 3);
    EXPECT_EQ(runner.getCapturedOutput(), "hello\n");
    EXPECT_EQ(runner.getCapturedOutputErr(), "");

    EXPECT_EQ(runner.run(0, false, true), 3);
    EXPECT_EQ(runner.getCapturedOutput(), "hello\n") << "an uncaptured stream keeps its text";
    EXPECT_EQ(runner.getCapturedOutputErr(), "oops");

    // With nothing captured, both texts from the two earlier runs must survive, although the child
    // writes to both streams again.
    EXPECT_EQ(runner.run(true, false), 3);
    EXPECT_EQ(runner.getCapturedOutput(), "hello\n");
    EXPECT_EQ(runner.getCapturedOutputErr(), "oops");

    ProcessRunner copy(runner);  // the captured text comes along
    EXPECT_EQ(copy.getCapturedOutput(), "hello\n");
    EXPECT_EQ(copy.getCapturedOutputErr(), "oops");
}

TEST_F(RunTest, KeepsNulBytesAndEveryArgumentByte)
{
    ProcessRunner nul = shell("printf 'a\\000b\\000'; printf '\\000x' >&2");
    EXPECT_EQ(nul.run(0, true, true), 0);
    // The explicit lengths are needed: built from the bare literal, the first string would stop at
    // its first NUL and hold just "a".
    EXPECT_EQ(nul.getCapturedOutput(), std::string("a\0b\0", 4));
    EXPECT_EQ(nul.getCapturedOutputErr(), std::string("\0x", 2));

    // The "sh" after the script becomes $0 and the remaining four arguments become $@. printf
    // reuses its format for each of them, so the bars mark where every argument ends, and a split
    // "a b" would show as "a|b|".
    ProcessRunner args("/bin/sh", "sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "'\"", "\n",
                       "\x80\xff");
    EXPECT_EQ(args.run(true, true), 0);
    EXPECT_EQ(args.getCapturedOutput(), "a b|'\"|\n|\x80\xff|");
}

// Large outputs arrive whole, also when the child fills one pipe while the other is idle, or
// both at once.
TEST_F(RunTest, CapturesMegabytesOnBothStreams)
{
    // 5242897 bytes: far more than a pipe holds, and an odd number, so the last read cannot fill a
    // buffer of even size. The fixed seed gives the same bytes on every run.
    std::string big(5 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (char& c : big)
        c = static_cast<char>(random());
    // Shifted by 1000 bytes and ended differently, so that swapped or mixed streams cannot compare
    // equal.
    std::string big2 = big.substr(1000) + "tail";
    {
        std::ofstream(dir / "big", std::ios::binary) << big;
        std::ofstream(dir / "big2", std::ios::binary) << big2;
    }
    const std::string b = "'" + dir / "big" + "'", b2 = "'" + dir / "big2" + "'";
    // The first script fills stderr while stdout stays open and silent, the second does the
    // reverse, and the third writes both together. A reader that drained one pipe to its end
    // before touching the other would hang on one of the first two. The final wait keeps the shell
    // alive until the background cat is done.
    for (const std::string& script :
         {"cat " + b + " >&2; cat " + b2, "cat " + b2 + "; cat " + b + " >&2",
          "cat " + b + " >&2 & cat " + b2 + "; wait"}) {
        ProcessRunner runner = shell(script);
        EXPECT_EQ(runner.run(0, true, true), 0) << script;
        // Compared inside EXPECT_TRUE, so a mismatch prints the script and not megabytes of random
        // bytes.
        EXPECT_TRUE(runner.getCapturedOutput() == big2) << script;
        EXPECT_TRUE(runner.getCapturedOutputErr() == big) << script;
    }
}

// A runner that captures again reuses its storage: shorter, empty and longer texts all come out
// exact, with nothing of the previous text left.
TEST_F(RunTest, CapturingAgainReplacesTheText)
{
    std::string big(6 * 1024 * 1024, '\0');
    std::mt19937 random(11);
    for (char& c : big)
        c = static_cast<char>(random());
    std::ofstream(dir / "big", std::ios::binary) << big;
    const std::string sizeFile = dir / "size";
    // The shell reads the size file anew on each run, so one runner with fixed arguments can
    // produce texts of different lengths.
    ProcessRunner runner = shell("head -c $(cat '" + sizeFile + "') '" + dir / "big" + "'");
    // The order matters: 3 MiB, then 100 bytes, then none, then 200000, then the full 6 MiB. It
    // shrinks to empty and grows again past the first size, so both leftover text and missing
    // growth would be seen.
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{100}, std::size_t{0},
                             std::size_t{200000}, big.size()}) {
        // The temporary stream is destroyed at the end of this statement, which flushes the size
        // to disk before the child reads it.
        std::ofstream(sizeFile) << size;
        EXPECT_EQ(runner.run(true, true), 0);
        EXPECT_TRUE(runner.getCapturedOutput() == big.substr(0, size)) << size;
    }
}

// One row of the descriptor table: what fds 1 and 2 of the child must be.
enum class Target { DevNull, Pipe, Redirect };
struct TableRow {
    bool captureStdout, captureStderr, redirect, wait;
    Target fd1, fd2;
};

class DescriptorTable : public RunTest, public testing::WithParamInterface<TableRow> {};

TEST_P(DescriptorTable, ChildGetsExactlyTheseDescriptors)
{
    const TableRow row = GetParam();
    const std::string redirectPath = dir / "redirect";
    // Close-on-exec on the caller's descriptor must not reach the child.
    UniqueFd redirect(
        ::open(redirectPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    ASSERT_GE(redirect.get(), 0);

    ProcessRunner runner = probeRunner();
    // Starts at a value that differs from both success and the -1 of a failed run, so a result
    // that was never stored cannot pass.
    int rc = -2;
    const std::string report = probe(runner, row.wait ? 0 : kNoWaitFlag, row.captureStdout,
                                     row.captureStderr, row.redirect ? redirect.get() : -1, &rc);
    EXPECT_EQ(rc, 0);

    // Builds the line the probe should print for a descriptor. A pipe's line ends at the colon
    // because its inode number differs from run to run.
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
    // Reads the leading "fd " lines and stops at the first other one. Cutting at the bracket turns
    // "fd 1 pipe:[4711]" into "fd 1 pipe:"; without a bracket find() gives npos and the line stays
    // whole.
    for (std::string line; std::getline(in, line) && line.rfind("fd ", 0) == 0;)
        lines.push_back(line.substr(0, line.find('[')));
    // ElementsAre wants exactly these three lines, so a fourth descriptor in the child fails the
    // test too.
    EXPECT_THAT(lines, ElementsAre("fd 0 /dev/null", expected(1, row.fd1), expected(2, row.fd2)))
        << report;
    EXPECT_THAT(report, HasSubstr("stdin eof\n"));

    EXPECT_EQ(runner.getCapturedOutput(), row.fd1 == Target::Pipe ? "probe-out\n" : "");
    EXPECT_EQ(runner.getCapturedOutputErr(), row.fd2 == Target::Pipe ? "probe-err\n" : "");
    // The probe writes to stdout before stderr and both can share the one file, so the expected
    // text is the concatenation in that order, or just one of the lines when a single stream is
    // redirected.
    std::string redirected = (row.fd1 == Target::Redirect ? "probe-out\n" : std::string()) +
                             (row.fd2 == Target::Redirect ? "probe-err\n" : "");
    EXPECT_EQ(readFile(redirectPath), redirected);
}

// The waiting rows cover all eight combinations of the three switches. They show two rules: a
// stream whose capture switch is off goes to /dev/null even when a redirect descriptor is given,
// and for a stream whose switch is on the redirect descriptor wins over a pipe, so nothing is
// captured.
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
// Test names must be unique within the suite, so all four switches go into the name: {true, false,
// true, true} becomes "OutNoErrRedirectWait".
std::string rowName(const testing::TestParamInfo<TableRow>& info)
{
    const TableRow& row = info.param;
    return std::string(row.captureStdout ? "Out" : "NoOut") +
           (row.captureStderr ? "Err" : "NoErr") + (row.redirect ? "Redirect" : "") +
           (row.wait ? "Wait" : "NoWait");
}
INSTANTIATE_TEST_SUITE_P(EveryRow, DescriptorTable, testing::ValuesIn(kTable), rowName);

TEST_F(RunTest, RedirectFdMayBeOneOfTheStandardDescriptors)
{
    const std::string redirectPath = dir / "redirect";
    UniqueFd file(::open(redirectPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
    // The copy is asked for at 3 or above, so it cannot land on a standard descriptor, and it is
    // close-on-exec, so the child does not inherit it.
    UniqueFd savedStderr(::fcntl(2, F_DUPFD_CLOEXEC, 3));
    ASSERT_GE(file.get(), 0);
    ASSERT_GE(savedStderr.get(), 0);
    ::dup2(file.get(), 2);
    ::fcntl(2, F_SETFD, FD_CLOEXEC);

    ProcessRunner runner = probeRunner();
    // Descriptor 2 is now both the source and one of the targets, and it is marked close-on-exec.
    // A dup2 of 2 onto itself would leave that mark in place and the child would lose its stderr
    // at the exec; the "probe-err" line in the file shows that it arrives.
    int rc = runner.run(0, true, true, 2);
    ::dup2(savedStderr.get(), 2);

    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(redirectPath), "probe-out\nprobe-err\n");
}

TEST_F(RunTest, InvalidRedirectFdStartsNothing)
{
    ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
    // Nothing is expected to be open at 1000, so the run must be refused before the fork.
    EXPECT_EQ(runner.run(0, true, false, 1000), -1);
    // The fork hook records the flags of calls that fail as well, so an empty list means that fork
    // was not even tried.
    EXPECT_TRUE(hooks::forkFlags.empty());
    EXPECT_FALSE(fileExists(dir / "marker"));
}

// With 0, 1 or 2 closed in the caller, pipes and /dev/null land there; the child must still
// get the right descriptors.
class ClosedStandardDescriptors : public RunTest,
                                  public testing::WithParamInterface<std::vector<int>> {};

TEST_P(ClosedStandardDescriptors, ChildStillGetsTheTable)
{
    for (bool capture : {true, false}) {
        ProcessRunner runner = probeRunner();
        std::vector<int> saved;
        // Copies at 10 or above keep clear of the numbers about to be closed, which must stay free
        // for the descriptors the runner opens. Close-on-exec keeps the copies out of the child.
        for (int fd : GetParam())
            saved.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
        for (int fd : GetParam())
            ::close(fd);
        int rc = runner.run(0, capture, capture);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            ::dup2(saved[i], GetParam()[i]);
            ::close(saved[i]);
        }

        // Nothing is checked until the standard descriptors are back: gtest writes its messages to
        // stdout, and a file opened in between would land on one of the closed numbers.
        EXPECT_EQ(rc, 0);
        std::string report = readFile(dir / "report");
        // In this regex grammar a dot does not match a newline, so [^]* stands for the rest of the
        // report.
        std::regex fds(
            capture ? "fd 0 /dev/null\nfd 1 pipe:\\[\\d+\\]\nfd 2 pipe:\\[\\d+\\]\nstdin eof\n[^]*"
                    : "fd 0 /dev/null\nfd 1 /dev/null\nfd 2 /dev/null\nstdin eof\n[^]*");
        EXPECT_TRUE(std::regex_match(report, fds)) << report;
        EXPECT_EQ(runner.getCapturedOutput(), capture ? "probe-out\n" : "");
        EXPECT_EQ(runner.getCapturedOutputErr(), capture ? "probe-err\n" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, ClosedStandardDescriptors,
                         testing::Values(std::vector<int>{0}, std::vector<int>{1},
                                         std::vector<int>{2}, std::vector<int>{0, 1},
                                         std::vector<int>{0, 1, 2}),
                         [](const testing::TestParamInfo<std::vector<int>>& row) {
                             // Appends the closed numbers, so {0, 1} is named "Closed01" and the
                             // five sets get distinct names.
                             std::string name = "Closed";
                             for (int fd : row.param)
                                 name += std::to_string(fd);
                             return name;
                         });

TEST_F(RunTest, ChildSeesNoDescriptorFromThreeUp)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    // A descriptor at 1500 needs a soft limit above that number, and an unprivileged process can
    // raise the soft limit no further than the hard one. Where that is not enough, the copy below
    // fails and is reported, while the rest of the test still checks the low descriptor.
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        limit.rlim_cur = 2048;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    UniqueFd low(::open("/dev/null", O_RDONLY));  // inheritable, no close-on-exec
    // F_DUPFD returns the lowest free number from 1500 up and leaves close-on-exec clear, so the
    // exec would hand both descriptors to the child unless the runner closes them.
    UniqueFd high(::fcntl(low.get(), F_DUPFD, 1500));
    ASSERT_GE(low.get(), 3);
    if (high.get() < 0)
        ADD_FAILURE() << "could not place a descriptor above 1023";

    ProcessRunner runner = probeRunner();
    std::string report = probe(runner, 0, true, false, -1);
    // The whole report has to match, and "stdin eof" must directly follow the line for fd 2. That
    // leaves no room for an "fd 3" or "fd 1500" line.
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
    // No filter for other architectures; the caller then skips its test.
    return false;
#endif
    // The first jump compares the architecture, because system call numbers differ between them: a
    // match skips one instruction, anything else falls into ALLOW. Then the call number is loaded.
    // close_range falls through to the ENOSYS answer, and every other number jumps over it to the
    // last ALLOW.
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
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so it has to
    // be set first. Neither step can be undone, and both pass to children through fork and exec.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without close_range, a descriptor above the current limit (opened before the caller lowered
// it) must not reach the child either. The filter stays with the helper process that runs it.
TEST_F(RunTest, WithoutCloseRangeNoDescriptorAboveTheLimitReachesTheChild)
{
    ProcessRunner runner = probeRunner();
    // The limit changes and the filter are made in the helper. It hands its outcome back as text,
    // and the assertions are made on that text in the test process.
    const std::string text = testsupport::inForkedHelper([&]() -> std::string {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max <= 5000)
            return "skip: the hard descriptor limit is below 5001";
        // The limit is one more than the highest number allowed, so 5001 is the least that admits
        // descriptor 5000.
        limit.rlim_cur = 5001;
        const int high = ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? ::dup2(0, 5000) : -1;
        // Lowering the limit does not close what is already open above it. Descriptor 5000 stays,
        // and a loop that closed only numbers below the limit would stop at 255 and miss it.
        limit.rlim_cur = 256;
        if (high != 5000 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "skip: cannot place descriptor 5000";
        if (!denyCloseRange())
            return "skip: cannot install a seccomp filter";
        // Taken after descriptor 5000 is placed, so the comparison after the run sees just what
        // the run itself left behind.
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

TEST_F(RunTest, EnvironmentAdditionsOverrideWithoutTouchingTheCaller)
{
    setenv("ORVA_TEST_INHERITED", "parent", 1);
    setenv("ORVA_TEST_KEPT", "kept", 1);
    setenv("ORVA_TEST_NEWX", "longer name", 1);  // an addition's name is no prefix match
    reportPath = dir / "report";
    // The names after the report path are the variables the probe looks up; it prints "env
    // NAME=value" or "env NAME unset" for them.
    ProcessRunner runner(CHILD_PROBE, "child_probe", reportPath.c_str(), "ORVA_TEST_INHERITED",
                         "ORVA_TEST_KEPT", "ORVA_TEST_NEW", "ORVA_TEST_NEWX", "ORVA_TEST_BAD");
    runner.addEnv("ORVA_TEST_INHERITED", "first");
    runner.addEnv("ORVA_TEST_INHERITED", "child value");  // the last value wins
    runner.addEnv("ORVA_TEST_NEW", "x y\n\x80'\"");
    // Joined blindly, this would give "ORVA_TEST_BAD=1=refused", and the child would see
    // ORVA_TEST_BAD with the value "1=refused". The report must say unset.
    runner.addEnv("ORVA_TEST_BAD=1", "refused");  // setenv refuses '=' in a name
    runner.addEnv("", "refused");

    std::string report = probe(runner, 0, false, false, -1);
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_INHERITED=child value\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_KEPT=kept\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_NEW=x y\n\x80'\"\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_NEWX=longer name\n"));
    EXPECT_THAT(report, HasSubstr("env ORVA_TEST_BAD unset\n"));
    EXPECT_STREQ(getenv("ORVA_TEST_INHERITED"), "parent");
    EXPECT_EQ(getenv("ORVA_TEST_NEW"), nullptr);

    // A copy carries the additions and stays apart from its source.
    ProcessRunner copy(runner);
    // This addition is made to the copy alone; the source runner must go on passing the inherited
    // value.
    copy.addEnv("ORVA_TEST_KEPT", "copy");
    EXPECT_THAT(probe(copy, 0, false, false, -1), HasSubstr("env ORVA_TEST_KEPT=copy\n"));
    EXPECT_THAT(probe(runner, 0, false, false, -1), HasSubstr("env ORVA_TEST_KEPT=kept\n"));
    // These were set in the test process itself and would otherwise be inherited by the children
    // of later tests.
    unsetenv("ORVA_TEST_INHERITED");
    unsetenv("ORVA_TEST_KEPT");
    unsetenv("ORVA_TEST_NEWX");
}

TEST_F(RunTest, EmptyArgumentListRuns)
{
    // The list holds nothing but its terminator, so the program is started without even an
    // argv[0].
    const char* none[] = {nullptr};
    ProcessRunner runner("/bin/true", none);
    EXPECT_EQ(runner.run(true, false), 0);
}

TEST_F(RunTest, NoWaitReturnsWhileTheChildRuns)
{
    const std::string pidFile = dir / "pid";
    // The pid is written to a temporary name and then moved, so once the file exists its content
    // is complete. exec replaces the shell, so $$ is the pid of the sleep itself and killing it
    // leaves no process behind.
    ProcessRunner runner = shell("echo $$ > '" + pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" +
                                 pidFile + "'; exec sleep 60");
    EXPECT_EQ(runner.run(false, true), 0);
    EXPECT_THAT(hooks::forkFlags, ElementsAre(kNoWaitFlag));
    // With WNOHANG, 0 means that a child exists but has not ended; an already reaped child would
    // give -1.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0) << "the child is still running";
    while (!fileExists(pidFile))
        ::usleep(1000);
    pid_t child = std::stoi(readFile(pidFile));
    ::kill(child, SIGKILL);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(runner.getCapturedOutput(), "");
}

TEST_F(RunTest, ForkFlagsPassUnchanged)
{
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(false, false), 0);
    EXPECT_EQ(runner.run(true, false), 0);
    EXPECT_EQ(runner.run(true, true, true), 0);
    EXPECT_EQ(runner.run(false, true, false), 0);
    EXPECT_EQ(runner.run(0x41, true, true), 0);  // the no-wait bit among others
    EXPECT_EQ(runner.run(0x3, false, false, -1), 0);
    reapAllChildren();
    // The bool forms turn "do not wait" into 64, the no-wait bit, and "wait" into 0. The int form
    // passes its value on whole: 0x41 is that bit plus 1, and 0x3 lacks the bit, so that run
    // waits.
    EXPECT_THAT(hooks::forkFlags, ElementsAre(64, 0, 0, 64, 0x41, 0x3));
}

// The exec failure is logged by the parent with the child's errno; wait mode then sees status 1.
TEST_F(RunTest, ExecFailureIsLoggedAndReturnsOne)
{
    // The two paths fail the exec in different ways: the first does not exist, the second is a
    // directory and cannot be executed.
    for (const std::string& path : {std::string("/nonexistent/program"), dir.path()}) {
        ProcessRunner runner(path.c_str(), "prog", "a b");
        EXPECT_EQ(runner.run(true, true, true), 1) << path;
        // Without waiting the caller still gets 0 for a program that could not be started; the log
        // line is the sole sign of the failure.
        EXPECT_EQ(runner.run(false, false), 0) << path;
        reapAllChildren();
        const std::string line =
            "err: process\\.cpp:[0-9]+ Failed to run prog a b, ret=\\[-1\\], " +
            std::string(path[1] == 'n' ? "No such file or directory" : "Permission denied");
        // One line from each of the two runs. The log is then removed so that the second path is
        // checked against its own lines.
        EXPECT_THAT(hooks::logLines(), ElementsAre(MatchesRegex(line), MatchesRegex(line))) << path;
        ::unlink((dir / "log").c_str());
    }
}

// Waits up to 20 s for the child of the last fork to end (reaping it) and kills it after that.
bool lastChildEnds()
{
    // 20000 rounds of one millisecond. Any result but 0 counts as ended, including the -1 for a
    // child that has already been reaped.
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
TEST_F(RunTest, ExecFailureWhileAnotherThreadIsInSyslog)
{
    for (bool wait : {true, false}) {
        // Taken before the thread starts, so the lock is certain to be held at the moment of the
        // fork.
        std::unique_lock<std::mutex> inSyslog(hooks::syslogLock);
        // Cleared so that the loop below waits for the fork of this round and not for the pid left
        // by an earlier one.
        hooks::lastChild = 0;
        auto run = std::async(std::launch::async, [wait] {
            return ProcessRunner("/nonexistent/program", "prog")
                .run(wait ? 0 : kNoWaitFlag, false, false, -1);
        });
        // The child's copy of the lock stays held whatever this thread does from here on.
        while (hooks::lastChild == 0)
            ::usleep(1000);
        // The parent logs the failure through the same lock, so run() could not finish while this
        // thread kept it.
        inSyslog.unlock();
        // On a timeout the child is killed, which lets run() return. Otherwise get() below would
        // block as well, and the test would hang instead of failing.
        if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ::kill(hooks::lastChild, SIGKILL);
            ADD_FAILURE() << "run() hangs: its child blocked on the inherited lock";
        }
        EXPECT_EQ(run.get(), wait ? 1 : 0);
        // Here run() does not wait for the child, so its return value says nothing about whether
        // the child got stuck; that is checked separately.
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
TEST_F(RunTest, NoWaitReturnsAfterTheExec)
{
    ProcessRunner runner("/bin/sleep", "sleep", "60");
    EXPECT_EQ(runner.run(false, false), 0);
    char running[4096] = {};
    const std::string exe = "/proc/" + std::to_string(hooks::lastChild) + "/exe";
    // readlink adds no terminator. Reading one byte less than the zero-filled array holds keeps
    // the last byte as the end of the string.
    EXPECT_GT(::readlink(exe.c_str(), running, sizeof running - 1), 0) << exe;
    // /proc gives the resolved path, while /bin or sleep itself may be a symbolic link, so the
    // expected path is resolved too.
    EXPECT_EQ(std::string(running), std::filesystem::canonical("/bin/sleep").string());
    ::kill(hooks::lastChild, SIGKILL);
    ::waitpid(hooks::lastChild, nullptr, 0);
}

TEST_F(RunTest, KilledChildLogsBothLines)
{
    ProcessRunner runner = shell("kill -9 $$");
    EXPECT_EQ(runner.run(true, true), -1);
    // The bracket in the first line holds a positive number because waitpid did return the child;
    // it is the status that makes the run fail. The second line takes that status apart: ended by
    // signal 9, no normal exit.
    EXPECT_THAT(
        hooks::logLines(),
        ElementsAre(MatchesRegex("err: process\\.cpp:[0-9]+ Failed to run sh -c kill -9 \\$\\$, "
                                 "ret=\\[[1-9][0-9]*\\], .*"),
                    MatchesRegex("err: process\\.cpp:[0-9]+ Failed to get status "
                                 "WIFEXITED:\\[0\\],WIFSIGNALED:\\[1\\],WTERMSIG:\\[9\\]")));
}

TEST_F(RunTest, FailedWaitLogsBothLines)
{
    hooks::reapInFork = true;  // the child is gone before the runner waits for it
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(true, false), -1);
    // With the child already collected, waitpid returns -1 and "No child processes". No status
    // comes back, and the second line shows what a status of 0 decodes to: WIFEXITED 1 and the
    // other two 0.
    EXPECT_THAT(
        hooks::logLines(),
        ElementsAre(
            MatchesRegex(
                "err: process\\.cpp:[0-9]+ Failed to run true, ret=\\[-1\\], No child processes"),
            MatchesRegex("err: process\\.cpp:[0-9]+ Failed to get status "
                         "WIFEXITED:\\[1\\],WIFSIGNALED:\\[0\\],WTERMSIG:\\[0\\]")));
}

TEST_F(RunTest, ForkFailureClosesEverythingWithoutALogLine)
{
    hooks::forkErrno = EAGAIN;
    struct sigaction noWait {};
    noWait.sa_handler = SIG_DFL;
    // Puts a non-default disposition in place, so the check at the end can tell that the failed
    // wait-mode run restored it. The pipes of that run are covered by the descriptor comparison in
    // TearDown.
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

// With one descriptor free, /dev/null gets it and the copy of redirectFd fails: the call
// fails, rather than running the program with its output left on the caller's stdout.
TEST_F(RunTest, RedirectionWithOneFreeDescriptorStartsNothing)
{
    ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
    const int target = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(target, 0);
    int rc;
    {
        // The inner block frees the reserved descriptors again before anything is checked.
        testsupport::DescriptorsExhausted exhausted(1);
        rc = runner.run(0, true, false, target);
    }
    ::close(target);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(hooks::forkFlags.empty());
    EXPECT_FALSE(fileExists(dir / "marker"));
}

TEST_F(RunTest, PipeCreationFailureIsLoggedAndStartsNothing)
{
    // /dev/null takes the first spare descriptor and the log capture needs one. So with two
    // spare, the first pipe fails; with four, the second one does.
    for (int spare : {2, 4}) {
        ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
        int rc;
        {
            testsupport::DescriptorsExhausted exhausted(spare);
            // With two spare, /dev/null leaves one and a pipe needs two. With four, /dev/null and
            // the first pipe use three, and the second pipe finds one. Either way one remains for
            // the log line.
            rc = runner.run(0, true, true);
        }
        EXPECT_EQ(rc, -1) << spare;
        EXPECT_TRUE(hooks::forkFlags.empty()) << spare;
        EXPECT_FALSE(fileExists(dir / "marker")) << spare;
        EXPECT_THAT(hooks::logLines(),
                    ElementsAre("err: Failed to create pipe " + std::to_string(EMFILE)));
        ::unlink((dir / "log").c_str());
    }
}

// Without a free descriptor /dev/null cannot be opened: the child keeps 0-2 as they are but
// still closes everything from 3 up.
TEST_F(RunTest, NoFreeDescriptorStillClosesTheRest)
{
    ProcessRunner runner = probeRunner();
    int rc;
    {
        testsupport::DescriptorsExhausted exhausted(0);
        rc = runner.run(true, false);
    }
    EXPECT_EQ(rc, 0);
    std::string report = readFile(dir / "report");
    // What 0 to 2 refer to is left open here. The rule checked is that the stdin line comes
    // straight after fd 2, so nothing from 3 up was inherited. Unlike a failed redirection, a
    // missing /dev/null does not fail the run.
    EXPECT_THAT(report, MatchesRegex("fd 0 [^\n]*\nfd 1 [^\n]*\nfd 2 [^\n]*\nstdin .*")) << report;
}

struct Disposition {
    const char* name;
    void (*handler)(int);
    int flags;
};

// Does nothing, but being installed is enough: a caught signal interrupts a blocking call, while
// an ignored one does not.
void noteSignal(int) {}

class SigchldKept : public RunTest, public testing::WithParamInterface<Disposition> {};

TEST_P(SigchldKept, RealStatusAndDispositionRestored)
{
    struct sigaction before {};
    before.sa_handler = GetParam().handler;
    before.sa_flags = GetParam().flags;
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);

    ProcessRunner runner = shell("printf x; exit 7");
    // Under SIG_IGN or SA_NOCLDWAIT the kernel discards the exit status and waitpid fails with
    // ECHILD. Getting 7 under each of these dispositions means the runner sets them aside while it
    // waits.
    EXPECT_EQ(runner.run(0, true, false), 7);
    EXPECT_EQ(runner.getCapturedOutput(), "x");
    // The same must hold when the exec fails, and the disposition is compared after both runs.
    EXPECT_EQ(ProcessRunner("/nonexistent").run(true, false), 1);

    struct sigaction after {};
    ::sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, before.sa_flags & SA_NOCLDWAIT);
}

// Wait mode forks with SIGCHLD at its default, so that waitpid sees the child; no-wait mode
// forks under the caller's own disposition, so that the kernel goes on reaping for it.
TEST_P(SigchldKept, EachModeForksUnderTheDispositionItNeeds)
{
    struct sigaction before {};
    before.sa_handler = GetParam().handler;
    before.sa_flags = GetParam().flags;
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
    ProcessRunner runner("/bin/true", "true");

    EXPECT_EQ(runner.run(true, false), 0);
    // The fork hook notes the disposition in force at the moment of the call, which cannot be seen
    // from here once run() has put the old one back.
    EXPECT_FALSE(hooks::sigchldIgnoredAtFork);
    EXPECT_FALSE(hooks::noChildWaitAtFork);

    EXPECT_EQ(runner.run(false, false), 0);
    EXPECT_EQ(hooks::sigchldIgnoredAtFork, GetParam().handler == SIG_IGN);
    EXPECT_EQ(hooks::noChildWaitAtFork, (GetParam().flags & SA_NOCLDWAIT) != 0);
    // Works under all five dispositions: where the kernel reaps by itself, waitpid blocks until
    // the children are gone and then fails with ECHILD, which ends the loop.
    reapAllChildren();
}

INSTANTIATE_TEST_SUITE_P(Dispositions, SigchldKept,
                         testing::Values(Disposition{"NoChildWait", SIG_DFL, SA_NOCLDWAIT},
                                         Disposition{"Ignored", SIG_IGN, 0},
                                         Disposition{"IgnoredNoChildWait", SIG_IGN, SA_NOCLDWAIT},
                                         Disposition{"Handler", noteSignal, SA_RESTART},
                                         Disposition{"Default", SIG_DFL, 0}),
                         [](const testing::TestParamInfo<Disposition>& row) {
                             return std::string(row.param.name);
                         });

// No-wait mode leaves SIGCHLD alone, so a caller that lets the kernel reap gets no zombie.
TEST_F(RunTest, NoWaitKeepsAutomaticReaping)
{
    struct sigaction noWait {};
    noWait.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &noWait, nullptr);
    ProcessRunner runner("/bin/true", "true");
    EXPECT_EQ(runner.run(false, false), 0);
    pid_t seen;
    // 0 means the child is still running. A pid would mean it had stayed behind as a zombie for
    // this call to collect; -1 with ECHILD means the kernel has already removed it.
    while ((seen = ::waitpid(-1, nullptr, WNOHANG)) == 0)
        ::usleep(1000);
    EXPECT_EQ(seen, -1) << "the child was left as a zombie";
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(RunTest, SignalsDuringTheRunAreRetried)
{
    struct sigaction tick {};
    tick.sa_handler = noteSignal;  // no SA_RESTART: every blocking call sees EINTR
    ::sigaction(SIGALRM, &tick, nullptr);
    // First tick and interval are both 500 microseconds, about 200 signals during each sleep of
    // 0.1 s. The timer is not inherited over fork, so the scripts themselves are not disturbed.
    itimerval every{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, nullptr);

    // Interrupts the poll over two pipes, the read of a single one, and the wait.
    ProcessRunner both = shell("sleep 0.1; printf out; sleep 0.1; printf err >&2; exit 4");
    ProcessRunner one = shell("sleep 0.1; printf out; exit 5");
    ProcessRunner none = shell("sleep 0.1; exit 6");
    int rcBoth = both.run(0, true, true), rcOne = one.run(true, true),
        rcNone = none.run(true, false);
    itimerval off{};
    // The timer must stop before the handler goes: by default SIGALRM ends the process, so a tick
    // after the reset would kill the test program.
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);

    EXPECT_EQ(rcBoth, 4);
    EXPECT_EQ(both.getCapturedOutput(), "out");
    EXPECT_EQ(both.getCapturedOutputErr(), "err");
    EXPECT_EQ(rcOne, 5);
    EXPECT_EQ(one.getCapturedOutput(), "out");
    EXPECT_EQ(rcNone, 6);
}

TEST_F(RunTest, CredentialsCallGetsTheNegatedFlag)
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
    // An empty name removes the identity, so this run makes no credentials call.
    runner.setRuntimeIdentity("", false);
    EXPECT_EQ(runner.run(true, false), 0);
    // Six runs give four lines, as the first and the last have no identity. The logged flag is the
    // opposite of the one set: true appears as 0 and false as 1.
    EXPECT_THAT(hooks::logLines(),
                ElementsAre("credentials someone 0", "credentials other user 1",
                            "credentials other user 1", "credentials other user 1"));
}

TEST_F(RunTest, FailedCredentialsRunNothing)
{
    hooks::credentials = hooks::Credentials::Fail;
    ProcessRunner runner = shell("touch '" + dir / "marker" + "'");
    runner.setRuntimeIdentity("someone", true);
    // The child ends with status 1, the same value as after a failed exec, but the log below holds
    // no "Failed to run" line that would tell of one.
    EXPECT_EQ(runner.run(true, false), 1);
    EXPECT_FALSE(fileExists(dir / "marker"));
    EXPECT_THAT(hooks::logLines(), ElementsAre("credentials someone 0"));
}

// What the credentials call puts into the environment reaches the program, over the additions.
TEST_F(RunTest, CredentialsVariablesReachTheProgram)
{
    hooks::credentials = hooks::Credentials::Succeed;
    ProcessRunner runner = probeRunner("ORVA_TEST_FROM_CREDENTIALS");
    // The same variable gets a value from both sides. For the credentials value to win, the call
    // has to come after the additions are applied, and the program has to start with the
    // environment that the call leaves.
    runner.addEnv("ORVA_TEST_FROM_CREDENTIALS", "addition");
    runner.setRuntimeIdentity("someone", false);
    EXPECT_THAT(probe(runner, 0, false, false, -1),
                HasSubstr("env ORVA_TEST_FROM_CREDENTIALS=set by credentials\n"));
}

}  // namespace
