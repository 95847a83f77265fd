// SPDX-License-Identifier: MIT
// orvaconf's --diff prints exactly what diff -u prints for the same change: the same hunks,
// merged where their contexts touch, and the same choice among equally short diffs where
// repeated lines leave one (checked against the system's diff where there is one).
#include "orvaconf_support.h"

#include <random>
#include <string>

namespace {

using namespace orvaconf_test;

class OrvaconfDiff : public OrvaconfTest {
protected:
    std::string text() const override { return ""; }

    void SetUp() override
    {
        OrvaconfTest::SetUp();
        for (const char* directory : {"/usr/bin", "/bin"}) {
            const fs::path candidate = fs::path(directory) / "diff";
            if (::access(candidate.c_str(), X_OK) == 0)
                diffProgram_ = candidate.string();
        }
    }

    // Runs args (an edit of file_, which holds before) with --diff, expecting status; returns
    // its output, and expects it to be what diff -u prints for the file before and after, where
    // diff exists.
    std::string diffOf(const std::string& before, Args args, int status = 0)
    {
        writeFile(file_, before);
        args.push_back("--diff");
        const Outcome edit = run(args);
        const std::string context = ::testing::PrintToString(args) + " on\n" + before;
        EXPECT_EQ(edit.status, status) << context << edit.err;
        if (diffProgram_.empty())
            return edit.out;
        const fs::path old = dir_ / "old.conf";
        writeFile(old, before);
        const std::string label = file_.string();
        RunOptions diff;
        diff.program = diffProgram_.c_str();
        const Outcome expected = orvaconf(
            {"-u", "--label", label, "--label", label, old.string(), file_.string()}, diff);
        EXPECT_EQ(edit.out, expected.out) << context;
        return edit.out;
    }

    std::string diffProgram_;  // empty: the system has no diff to compare with
};

std::size_t hunks(const std::string& diff)
{
    std::size_t count = 0;
    for (std::size_t at = diff.find("\n@@ "); at != std::string::npos;
         at = diff.find("\n@@ ", at + 1))
        ++count;
    return count;
}

// Two changed lines with 5, 6 and 7 unchanged lines between them: contexts of three lines
// overlap, touch (one hunk still) or leave a line out (two hunks).
TEST_F(OrvaconfDiff, HunksMergeWhereTheirContextsTouch)
{
    std::string before = "[s]\n";
    for (int line = 0; line < 30; ++line)
        before += "k" + std::to_string(line) + "=v\n";
    const struct {
        int apart;
        std::size_t hunks;
    } cases[] = {{6, 1}, {7, 1}, {8, 2}, {1, 1}};
    for (const auto& [apart, expected] : cases) {
        const std::string second = "k" + std::to_string(10 + apart);
        const std::string diff = diffOf(before, {"set", "@", "s", "k10", "w", "s", second, "w"});
        EXPECT_EQ(hunks(diff), expected) << "changes " << apart << " lines apart:\n" << diff;
    }
    // Lines 12 and 19 changed: one hunk from line 9 to line 22.
    const std::string touching = diffOf(before, {"set", "@", "s", "k10", "w", "s", "k17", "w"});
    const std::size_t header = touching.find("@@ ");
    EXPECT_EQ(touching.substr(header, touching.find('\n', header) - header), "@@ -9,14 +9,14 @@");
}

// Small random files of one section whose lines repeat (the same key in several lines, the
// same values), edited by sets of many values at once and removals: where several diffs are
// equally short, the one diff -u takes.
TEST_F(OrvaconfDiff, RandomEditsDiffAsDiffDoes)
{
    if (diffProgram_.empty())
        GTEST_SKIP() << "no diff program to compare with";
    std::mt19937 random(20261226);  // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, repeatable
    const auto pick = [&random](const std::vector<std::string>& pool) {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
    };
    const std::vector<std::string> lines{"k=1", "k=2", "j=1", "j=2", "k=1", "j=1"};
    const std::vector<std::string> keys{"k", "j", "i"};
    for (int round = 0; round < 300; ++round) {
        std::string before = "[s]\n";
        for (int line = std::uniform_int_distribution<int>(2, 16)(random); line > 0; --line)
            before += pick(lines) + "\n";
        Args args{"set", "@"};
        for (int edit = std::uniform_int_distribution<int>(1, 6)(random); edit > 0; --edit)
            for (const std::string& word : {std::string("s"), pick(keys), pick({"1", "2"})})
                args.push_back(word);
        if (random() % 8 == 0)
            args = {"remove-key", "@", "s", pick(keys)};
        const bool found = before.find("\n" + args[3] + "=") != std::string::npos;
        diffOf(before, args, args[0] == "remove-key" && !found ? 1 : 0);
    }
}

}  // namespace
