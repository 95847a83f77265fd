// SPDX-License-Identifier: MIT
// Faults that ordinary use does not meet: a process without a free descriptor, and a file
// system without free space. Whatever a call returns must be the truth: a failed load leaves
// the store as it was, a failed save leaves the target as it was and no file beside it, and a
// failed run leaks no descriptor.
#include "process_test_support.h"

#include <orvautils/ConfParser.h>
#include <orvautils/ProcessRunner.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using ORVAUtils::ConfParser;
using ORVAUtils::ProcessRunner;

const char kOldText[] = "[old]\nkey=kept\n";
const char kNewText[] = "[new]\nkey=loaded\n";

class FaultDescriptorExhaustion : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(SpareDescriptors, FaultDescriptorExhaustion, ::testing::Values(0, 1, 2, 3),
                         ::testing::PrintToStringParamName());

TEST_P(FaultDescriptorExhaustion, LoadReportsWhatItDid)
{
    const std::string path = dir_ / "new.conf";
    writeFile(path, kNewText);
    ConfParser parser;
    parser.setValue("old", "key", "kept", true);
    int result = -1;
    {
        const testsupport::DescriptorsExhausted exhausted(GetParam());
        result = parser.loadFromFile(path.c_str());
    }
    if (GetParam() == 0) {
        EXPECT_EQ(result, 0) << "the file cannot even be opened";
    }
    const char* expected = result == 1 ? "loaded" : "kept";
    EXPECT_EQ(parser.getString(result == 1 ? "new" : "old", "key", ""), expected);
    EXPECT_EQ(parser.enumSections().size(), 1u);
}

TEST_P(FaultDescriptorExhaustion, SaveReplacesTheTargetOrLeavesItAlone)
{
    const std::string path = dir_ / "target.conf";
    writeFile(path, kOldText);
    ConfParser parser;
    parser.setValue("new", "key", "loaded", true);
    int result = -1;
    {
        const testsupport::DescriptorsExhausted exhausted(GetParam());
        result = parser.saveFile(path.c_str());
    }
    if (GetParam() == 0) {
        EXPECT_EQ(result, 0) << "no file can be opened";
    }
    EXPECT_EQ(readFile(path), result == 1 ? kNewText : kOldText) << "result " << result;
    EXPECT_EQ(listDir(dir_.path()), std::set<std::string>{"target.conf"});
}

TEST_P(FaultDescriptorExhaustion, RunLeaksNoDescriptor)
{
    // The log socket, once open, stays open by design of syslog(3); open it beforehand so that
    // it does not count as the runner's.
    ::openlog(nullptr, LOG_NDELAY, LOG_USER);
    ProcessRunner runner("/bin/echo", "echo", "hi");
    const auto before = testsupport::openDescriptors();
    int result = 0;
    {
        const testsupport::DescriptorsExhausted exhausted(GetParam());
        result = runner.run(true, true, true);
    }
    EXPECT_EQ(testsupport::openDescriptors(), before);
    if (GetParam() == 0) {
        EXPECT_EQ(result, -1) << "no pipe can be made";
    }
    if (result == 0) {
        EXPECT_EQ(runner.getCapturedOutput(), "hi\n");
    } else {
        EXPECT_EQ(result, -1);
    }
}

// With a few descriptors free the runner can set up the child's streams; the full table the
// child inherits must not reach the program.
TEST(FaultDescriptorExhaustionChild, SeesNoneOfTheFullTable)
{
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    ProcessRunner listFds("/bin/ls", "ls", "/proc/self/fd");
    int result = -1;
    {
        const testsupport::DescriptorsExhausted exhausted(4);
        result = listFds.run(0, true, false, channel[1]);
    }
    ::close(channel[1]);
    std::string listed;
    char buffer[256];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        listed.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(listed, "0\n1\n2\n3\n");
}

// A store whose text is far larger than the file system that receives it.
void fillLargeStore(ConfParser& parser)
{
    const std::string value(1000, 'v');
    for (int k = 0; k < 256; ++k)
        parser.setValue("big", "key" + std::to_string(k), value, true);
}

// Runs check in a child process with a private mount namespace in which a 64 KiB tmpfs is
// mounted on dir. The child's report: "" when all held, "skip: ..." or what failed.
std::string inFullFileSystem(const std::string& dir, std::string (*check)(const std::string&))
{
    return testsupport::inForkedHelper([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("skip: unshare(CLONE_NEWNS): ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("orvautils-test", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: mount tmpfs: ") + std::strerror(errno);
        return check(dir);
    });
}

std::string savingOntoAFullFileSystem(const std::string& dir)
{
    const std::string path = dir + "/target.conf";
    writeFile(path, kOldText);
    ConfParser parser;
    fillLargeStore(parser);
    if (parser.saveFile(path.c_str()) != 0)
        return "saveFile(path) returned 1 on a full file system";
    if (readFile(path) != kOldText)
        return "the old file was not kept";
    if (listDir(dir) != std::set<std::string>{"target.conf"})
        return "a file was left beside the target";

    FILE* stream = std::fopen((dir + "/stream.conf").c_str(), "we");
    if (stream == nullptr)
        return "cannot open a stream on the tmpfs";
    const int result = parser.saveFile(stream);
    std::fclose(stream);
    if (result != 0)
        return "saveFile(FILE*) returned 1 on a full file system";
    return "";
}

TEST(FaultFullFileSystemNeedsRoot, SaveFailsAndKeepsTheOldFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string outcome = inFullFileSystem(dir.path(), savingOntoAFullFileSystem);
    if (outcome.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << outcome << ")";
    EXPECT_EQ(outcome, "");
}

// A device that is always full, as a target that is no regular file: written in place,
// reported as a failure, and never replaced by a regular file.
TEST(FaultFullFileSystemNeedsRoot, SaveToAFullDeviceFailsInPlace)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "full";
    if (!makeFullDevice(path))
        GTEST_SKIP() << "cannot make or open a full device here: " << std::strerror(errno)
                     << " (needs root)";
    ConfParser parser;
    fillLargeStore(parser);
    EXPECT_EQ(parser.saveFile(path.c_str()), 0);
    EXPECT_TRUE(S_ISCHR(statOf(path).st_mode));
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"full"});

    FILE* stream = std::fopen(path.c_str(), "we");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(parser.saveFile(stream), 0);
    std::fclose(stream);
}

}  // namespace
