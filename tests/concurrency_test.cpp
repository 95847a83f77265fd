// SPDX-License-Identifier: MIT
// Threads sharing what the library lets them share: one ConfParser queried and saved by
// several threads at once; loadFile, matchSection and matchKeyValue on one object; distinct
// objects loaded in parallel; and runners on several threads at once, while other threads keep
// opening and closing files, also with SIGCHLD ignored. Run under ThreadSanitizer by the CI's
// second stage (ctest -L concurrency).
#include "test_support.h"

#include <orvautils/ConfParser.h>
#include <orvautils/ProcessRunner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using ORVAUtils::ConfParser;
using ORVAUtils::ProcessRunner;

constexpr int kThreads = 6;
constexpr int kRounds = 20;

// Runs body(thread index) on kThreads threads at once and waits for all of them.
template <class Body>
void onThreads(Body body)
{
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index)
        threads.emplace_back(body, index);
    for (std::thread& thread : threads)
        thread.join();
}

std::string numbered(const char* prefix, int number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, number);
    return text;
}

// What a stream save writes, read back from a memory stream.
std::string savedToStream(ConfParser& parser, int& result)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    result = parser.saveFile(stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// A store of 20 sections of 30 keys each; zero-padded names make creation order table order,
// so the expected text is built alongside.
class ConcurrencySharedStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        for (int s = 0; s < 20; ++s) {
            const std::string section = numbered("section", s);
            text_ += "[" + section + "]\n";
            for (int k = 0; k < 30; ++k) {
                const std::string key = numbered("key", k);
                const std::string value = std::to_string(s * 100 + k) + ",a,b";
                parser_.setValue(section, key, value, true);
                text_ += key + "=" + value + "\n";
            }
        }
    }

    TempDir dir_;
    ConfParser parser_;
    std::string text_;
};

TEST_F(ConcurrencySharedStore, QueriesAndSavesRunSideBySide)
{
    onThreads([&](int index) {
        const std::string path = dir_ / numbered("saved", index);
        for (int round = 0; round < kRounds; ++round) {
            const int s = (index + round) % 20;
            const int k = (index * 7 + round) % 30;
            const std::string section = numbered("section", s);
            const std::string key = numbered("key", k);
            EXPECT_EQ(parser_.hasSection(section), 1);
            std::string value;
            EXPECT_EQ(parser_.getValue(section, key, value), 1);
            EXPECT_EQ(value, std::to_string(s * 100 + k) + ",a,b");
            EXPECT_EQ(parser_.getString(section, "missing", "default"), "default");
            EXPECT_EQ(parser_.getInt(section, key, -1), s * 100 + k);
            std::vector<std::string> options;
            EXPECT_EQ(parser_.getOptions(section, key, ",", options), 1);
            EXPECT_EQ(options.size(), 3u);
            EXPECT_EQ(parser_.enumSections().size(), 20u);
            EXPECT_EQ(parser_.enumSectionKeys(section).size(), 30u);

            int result = 0;
            EXPECT_EQ(savedToStream(parser_, result), text_);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(parser_.saveFile(path.c_str()), 1);
            EXPECT_EQ(readFile(path), text_);
        }
    });
}

TEST_F(ConcurrencySharedStore, LineHelpersOfOneObjectRunSideBySide)
{
    const std::string path = dir_ / "lines.conf";
    writeFile(path, "[net]\nport = 80\n");
    onThreads([&](int) {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::string> lines;
            EXPECT_EQ(parser_.loadFile(path.c_str(), lines), 1);
            EXPECT_EQ(lines, (std::vector<std::string>{"[net]\n", "port = 80\n"}));
            EXPECT_EQ(parser_.matchSection("[net]"), "net");
            std::string key;
            std::string value;
            EXPECT_EQ(parser_.matchKeyValue(" port = 80 ", key, value), 1);
            EXPECT_EQ(key, "port");
            EXPECT_EQ(value, "80");
        }
    });
}

TEST_F(ConcurrencySharedStore, DistinctObjectsLoadInParallel)
{
    const std::string path = dir_ / "shared.conf";
    writeFile(path, text_);
    onThreads([&](int index) {
        for (int round = 0; round < kRounds; ++round) {
            ConfParser own(path.c_str());
            EXPECT_EQ(own.getInt("section019", "key029", -1), 1929);
            // A failing load in one thread must not disturb the others' loads.
            ConfParser broken;
            writeFile(dir_ / numbered("broken", index), "k=v\n");
            EXPECT_EQ(broken.loadFromFile((dir_ / numbered("broken", index)).c_str()), 0);
            EXPECT_EQ(own.loadFromFile(path.c_str()), 1);
            EXPECT_EQ(own.enumSections().size(), 20u);
        }
    });
}

// Each runner thread starts children of its own, all at once; the other threads save the store
// meanwhile, so descriptors are opened and closed around every fork. A child sees no
// descriptor beyond its standard streams and the one ls opens itself.
TEST_F(ConcurrencySharedStore, RunnersOnSeveralThreadsAtOnce)
{
    std::atomic<bool> running{true};
    std::vector<std::thread> savers;
    for (int index = 0; index < 2; ++index)
        savers.emplace_back([&, index] {
            const std::string path = dir_ / numbered("busy", index);
            while (running)
                EXPECT_EQ(parser_.saveFile(path.c_str()), 1);
        });

    onThreads([&](int index) {
        const std::string tag = numbered("thread", index);
        ProcessRunner echo("/bin/sh", "sh", "-c", "printf %s \"$TAG\"; printf err >&2");
        echo.addEnv("TAG", tag);
        ProcessRunner listFds("/bin/ls", "ls", "/proc/self/fd");
        for (int round = 0; round < 5; ++round) {
            ProcessRunner copy(echo);
            const int status = copy.run(true, true, true);
            const int listed = listFds.run(true, true);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(copy.getCapturedOutput(), tag);
            EXPECT_EQ(copy.getCapturedOutputErr(), "err");
            EXPECT_EQ(echo.getCapturedOutput(), "");
            EXPECT_EQ(listed, 0);
            EXPECT_EQ(listFds.getCapturedOutput(), "0\n1\n2\n3\n");
        }
    });
    running = false;
    for (std::thread& saver : savers)
        saver.join();
}

// With SIGCHLD ignored, eight threads run children at once: the first run's change of the
// disposition holds until the last run ends, so every run gets its own child's status, and the
// caller's SIG_IGN is back at the end.
TEST(ConcurrencyRunners, EveryStatusRightWithSigchldIgnored)
{
    ASSERT_NE(std::signal(SIGCHLD, SIG_IGN), SIG_ERR);
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index)
        threads.emplace_back([index] {
            for (int round = 0; round < 20; ++round) {
                const std::string status = std::to_string(index * 20 + round);
                ProcessRunner runner("/bin/sh", "sh", "-c", "exit $1", "sh", status.c_str());
                EXPECT_EQ(runner.run(true, false), std::stoi(status));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);
}

}  // namespace
