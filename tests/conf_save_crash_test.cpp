// SPDX-License-Identifier: MIT
// A process killed while it saves never leaves a half-written file: the file holds the complete
// old or the complete new text, and at most the killed process's temporary file lies beside it.
#include "conf_contents.h"
#include "test_support.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

using ORVAUtils::ConfParser;

namespace {

constexpr unsigned kSeed = 20240613;
constexpr int kKills = 24;

// A store of about `bytes` bytes of text, its values marked with tag.
void fillLarge(ConfParser& conf, std::size_t bytes, const std::string& tag)
{
    const std::string value = tag + std::string(120, 'v');
    for (std::size_t i = 0, size = 0; size < bytes; ++i) {
        const std::string key = "key" + std::to_string(i);
        conf.setValue("section" + std::to_string(i % 64), key, value, true);
        size += key.size() + value.size() + 2;
    }
}

TEST(ConfSaveCrash, KilledSaveLeavesTheOldOrTheNewText)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "conf";
    const std::regex leftover(R"(\.conf\.tmp-[A-Za-z0-9]{6})");

    ConfParser oldConf;
    ConfParser newConf;
    fillLarge(oldConf, 1 << 20, "old");
    fillLarge(newConf, 32 << 20, "new");
    const std::string oldText = saveToMemory(oldConf).second;
    const std::string newText = saveToMemory(newConf).second;

    // Kill times spread over about one and a half saves, so that kills land before, during
    // and after the rename.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(newConf.saveFile(path.c_str()), 1);
    const auto saveTime = std::chrono::steady_clock::now() - start;
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(saveTime * 3 / 2).count());

    int sawOld = 0;
    int sawNew = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ", kill " + std::to_string(kill));
        ASSERT_EQ(oldConf.saveFile(path.c_str()), 1);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            while (newConf.saveFile(path.c_str()) == 1) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the saving child failed";

        const std::string text = readFile(path);
        sawOld += text == oldText;
        sawNew += text == newText;
        EXPECT_TRUE(text == oldText || text == newText)
            << "a torn file of " << text.size() << " bytes";

        // The killed child cannot remove its temporary file; nothing else may be left.
        std::set<std::string> names = listDir(dir.path());
        names.erase("conf");
        EXPECT_LE(names.size(), 1u);
        for (const std::string& name : names) {
            EXPECT_TRUE(std::regex_match(name, leftover)) << name;
            ::unlink((dir / name).c_str());
        }
    }
    std::printf("%d kills: %d left the old text, %d the new\n", kKills, sawOld, sawNew);
}

}  // namespace
