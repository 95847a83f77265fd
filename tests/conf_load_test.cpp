// SPDX-License-Identifier: MIT
// Loading: the file format, every failure of a load, the line steps, and bad input.
#include "conf_contents.h"
#include "test_support.h"

#include <orvautils/ConfParser.h>
#include <orvautils/StringUtils.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using ORVAUtils::ConfParser;
using Lines = std::vector<std::string>;

namespace {

struct LoadResult {
    int result;
    std::string store;
    std::string messages;  // standard error
};

// Loads bytes through loadFromFile into an object that held other content before.
LoadResult loadBytes(const TempDir& dir, const std::string& bytes)
{
    const std::string path = dir.write("input.conf", bytes);
    ConfParser conf;
    conf.setValue("previous", "k", "v", true);
    testing::internal::CaptureStderr();
    const int result = conf.loadFromFile(path.c_str());
    const std::string messages = testing::internal::GetCapturedStderr();
    return {result, dumpOf(conf), messages};
}

// The load as a sequence of its public steps: loadFile, then per line TrimString, the
// comment test, matchSection and matchKeyValue. The block-wise loader must agree with it.
LoadResult loadByTheSteps(const std::string& path)
{
    ConfParser steps;
    Lines lines;
    if (steps.loadFile(path.c_str(), lines) == 0)
        return {0, "", ""};
    ConfParser store;
    std::string current;
    for (const std::string& line : lines) {
        const std::string text = ORVAUtils::TrimString(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        const std::string header = steps.matchSection(text);
        if (!header.empty()) {
            current = header;
            if (store.createSection(header) == 0)
                return {0, "", "loadFromFile: section name " + header + " duplicated\n"};
            continue;
        }
        std::string key;
        std::string value;
        if (steps.matchKeyValue(text, key, value) == 0)
            continue;
        if (current.empty())
            return {0, "", "loadFromFile: current section name is empty\n"};
        store.setValue(current, key, value, true);
    }
    return {1, dumpOf(store), ""};
}

}  // namespace

TEST(ConfLoad, ReadsSectionsAndEntries)
{
    TempDir dir;
    const std::string path = dir.write("net.conf", "[net]\nport = 8080\nname=box\n");
    ConfParser conf;
    EXPECT_EQ(conf.loadFromFile(path.c_str()), 1);
    EXPECT_EQ(dumpOf(conf), "[net]\nname=box\nport=8080\n");
    EXPECT_EQ(conf.getInt("net", "port", 0), 8080);
}

TEST(ConfLoad, EachKindOfLineLoadsAsTheGrammarReadsIt)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string store;
    };
    const Case cases[] = {
        {"blanks, tabs and CR LF are trimmed", "  [net]\r\n\tport\t=\t80 \r\n", "[net]\nport=80\n"},
        {"blanks inside brackets belong to the name", "[ net ]\n", "[ net ]\n"},
        {"a header spans first to last byte", "[a]b]\n[k=v]\n[=]\n", "[=]\n[a]b]\n[k=v]\n"},
        {"comments are whole lines only", "[s]\n# x\n   ; x\na=1 ;x\nb=#x\nc=1 # one\n",
         "[s]\na=1 ;x\nb=#x\nc=1 # one\n"},
        {"empty value, '=' in value", "[s]\nk=\nk2 = a = b\n", "[s]\nk=\nk2=a = b\n"},
        {"empty key ignored, before and after a header", "=v\n  = v\n[s]\n=v\n \t= v\n", "[s]\n"},
        {"neither header nor entry ignored", "[s]\nword\n[]\n[net\n[net] # main\n[s\n", "[s]\n"},
        {"entries after an ignored header stay in the section before", "[net]\n[x] # main\nk=1\n",
         "[net]\nk=1\n"},
        {"blanks inside keys and values stay", "[s]\na key = a  value \n", "[s]\na key=a  value\n"},
        {"a later line wins", "[s]\nk=1\nk=2\n", "[s]\nk=2\n"},
        {"the same key under two headers", "[a]\nk=1\n[b]\nk=2\n", "[a]\nk=1\n[b]\nk=2\n"},
        {"a header without entries", "[empty]\n[s]\nk=v\n", "[empty]\n[s]\nk=v\n"},
        {"the last line needs no line feed", "[s]\nk=v", "[s]\nk=v\n"},
        {"CR LF throughout", "[s]\r\na=1\r\n\r\nb = 2\r\n", "[s]\na=1\nb=2\n"},
        {"a line ends at its first NUL byte",
         std::string("[s]\na=1\0"
                     "2\nb=2\n",
                     13),
         "[s]\na=1\nb=2\n"},
        {"a NUL first drops the whole line", std::string("[s]\n\0k=v\nc=3\n", 13), "[s]\nc=3\n"},
        {"a NUL cuts a header", std::string("[s]\n[t\0]\nk=v\n", 12), "[s]\nk=v\n"},
        {"names are case-sensitive", "[Net]\nK=1\n[net]\nk=2\n", "[Net]\nK=1\n[net]\nk=2\n"},
        {"no BOM is recognised: the header after one is ignored", "\xef\xbb\xbf[s]\n[t]\n",
         "[t]\n"},
        {"an empty file", "", ""},
        {"only comments and blank lines", "# a\n\n  ; b\n\t\n", ""},
        {"sections and keys come back in byte order", "[b]\nz=1\nA=2\n[a]\n",
         "[a]\n[b]\nA=2\nz=1\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadResult loaded = loadBytes(dir, c.bytes);
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.store, c.store);  // nothing of the earlier content survives
        EXPECT_EQ(loaded.messages, "");
    }
}

TEST(ConfLoad, ParseFailuresEmptyTheStoreWithOneMessage)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"an entry first", "k=1\n[s]\nx=1\n", "loadFromFile: current section name is empty\n"},
        {"an entry after comments and an ignored header", "# c\n[net] # main\nk=1\n",
         "loadFromFile: current section name is empty\n"},
        {"an entry after a header behind a BOM", "\xef\xbb\xbf[s]\nk=v\n",
         "loadFromFile: current section name is empty\n"},
        {"a repeated section", "[a]\nx=1\n[b]\n[a]\n", "loadFromFile: section name a duplicated\n"},
        {"a repeated section with blanks", "[ a ]\n[b]\n  [ a ]\r\n",
         "loadFromFile: section name  a  duplicated\n"},
        {"lines after the failure are not parsed", "[a]\n[a]\n[c]\nk=1\n",
         "loadFromFile: section name a duplicated\n"},
        {"of several repeats, the first in the file", "[b]\n[a]\n[c]\n[a]\n[b]\n[c]\n[a]\n",
         "loadFromFile: section name a duplicated\n"},
        {"of several repeats, the first in the file, not in name order", "[b]\n[a]\n[b]\n[a]\n",
         "loadFromFile: section name b duplicated\n"},
        {"names that share their first eight bytes", "[abcdefghX]\n[abcdefghY]\n[abcdefghX]\n",
         "loadFromFile: section name abcdefghX duplicated\n"},
        {"a repeated name with terminal controls, escaped", "[\x1b]0;T\a]\n[\x1b]0;T\a]\n",
         "loadFromFile: section name \\x1b]0;T\\x07 duplicated\n"},
        {"a repeated printable name, quote and backslash as they are", "[it's\\]\n[it's\\]\n",
         "loadFromFile: section name it's\\ duplicated\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadResult loaded = loadBytes(dir, c.bytes);
        EXPECT_EQ(loaded.result, 0);
        EXPECT_EQ(loaded.store, "");
        EXPECT_EQ(loaded.messages, c.message);
    }
}

TEST(ConfLoad, OpenAndReadFailuresLeaveTheStoreUnchanged)
{
    TempDir dir;
    const std::string good = dir.write("good.conf", "[kept]\nk=v\n");
    std::vector<std::string> paths = {dir / "missing.conf", dir / ""};
    paths.push_back(dir / "nodir/x.conf");
    paths.push_back(dir / ".");         // a directory opens but cannot be read
    paths.push_back("/proc/self/mem");  // opens, then read fails with EIO
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ConfParser conf;
        ASSERT_EQ(conf.loadFromFile(good.c_str()), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(conf.loadFromFile(path.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(dumpOf(conf), "[kept]\nk=v\n");
    }
    ConfParser conf;
    EXPECT_EQ(conf.loadFromFile(nullptr), 0);
}

TEST(ConfLoad, UnreadableFileLeavesTheStoreUnchanged)
{
    TempDir dir;
    const std::string path = dir.write("secret.conf", "[s]\nk=v\n");
    ASSERT_EQ(::chmod((dir / "").c_str(), 0755), 0);  // only the file itself is closed off
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    auto loadFails = [&path] {
        ConfParser conf;
        conf.createSection("kept");
        return conf.loadFromFile(path.c_str()) == 0 && dumpOf(conf) == "[kept]\n";
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(loadFails());
        return;
    }
    // Root reads a file of mode 000, so the load runs in a child that gave up root.
    EXPECT_EQ(asNobody([&] { return loadFails() ? 0 : 1; }), 0)
        << "1: the load did not fail as it should; 100: setuid failed; -1: no user nobody";
}

TEST(ConfLoad, SecondLoadReplacesTheFirst)
{
    TempDir dir;
    const std::string first = dir.write("first.conf", "[a]\nk=1\n[b]\nk=2\n");
    const std::string second = dir.write("second.conf", "[b]\nj=3\n");
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(first.c_str()), 1);
    ASSERT_EQ(conf.loadFromFile(second.c_str()), 1);
    EXPECT_EQ(dumpOf(conf), "[b]\nj=3\n");  // a file never adds to what was loaded before
    // The object stays usable after a failed load.
    const std::string bad = dir.write("bad.conf", "k=1\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(conf.loadFromFile(bad.c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(conf.loadFromFile(first.c_str()), 1);
    EXPECT_EQ(dumpOf(conf), "[a]\nk=1\n[b]\nk=2\n");
}

// A store that loads again, whatever it held and however it got there, holds what a fresh
// store holds after loading the same file: larger or smaller than the one before, spanning
// read blocks or one, after edits, and after loads that failed either way.
TEST(ConfLoad, ReloadsHoldWhatAFreshLoadHolds)
{
    TempDir dir;
    std::string large;
    for (int i = 0; large.size() < 3 * 128 * 1024; ++i)
        large += "[s" + std::to_string(i % 97) + "." + std::to_string(i) +
                 "]\nz = " + std::to_string(i) + "\na=" + std::string(i % 70, 'v') + "\n";
    const std::string small = dir.write("small.conf", "[b]\nj = 3\n[a]\nk=1\n");
    const std::string big = dir.write("large.conf", large);
    const std::string broken = dir.write("broken.conf", "[a]\nk=1\n[a]\n");
    const std::string missing = dir / "missing.conf";
    const auto edit = [](ConfParser& conf) {
        conf.setValue("a", "k", "edited", true);
        conf.setValue("new", "key", "value", true);
        conf.removeSection("b");
    };
    const struct {
        const char* name;
        std::vector<std::string> before;  // loaded in turn; an empty path: edit the store
        std::string last;
    } cases[] = {
        {"larger after smaller", {small}, big},
        {"smaller after larger", {big}, small},
        {"the same again", {big, big}, big},
        {"after edits", {big, ""}, big},
        {"after edits, smaller", {small, ""}, small},
        {"after a load that did not parse", {big, broken}, small},
        {"after a file that could not be opened", {big, missing}, big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfParser fresh;
        ASSERT_EQ(fresh.loadFromFile(c.last.c_str()), 1);
        ConfParser reloaded;
        testing::internal::CaptureStderr();
        for (const std::string& path : c.before) {
            if (path.empty())
                edit(reloaded);
            else
                reloaded.loadFromFile(path.c_str());
        }
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(reloaded.loadFromFile(c.last.c_str()), 1);
        EXPECT_EQ(dumpOf(reloaded), dumpOf(fresh));
        reloaded.setValue("a", "k", "after", true);  // still a working store
        std::string value;
        EXPECT_EQ(reloaded.getValue("a", "k", value), 1);
        EXPECT_EQ(value, "after");
    }
}

TEST(ConfLoad, ConstructorReportsFailedLoads)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string messages;
    };
    TempDir dir;
    const std::string path = dir / "input.conf";
    const Case cases[] = {
        {"parses", "[s]\nk=v\n", ""},
        {"an early entry", "k=v\n",
         "loadFromFile: current section name is empty\nFailed to parse " + path + "\n"},
        {"a repeated section", "[s]\n[s]\n",
         "loadFromFile: section name s duplicated\nFailed to parse " + path + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("input.conf", c.bytes);
        testing::internal::CaptureStderr();
        ConfParser conf(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(dumpOf(conf), c.messages.empty() ? "[s]\nk=v\n" : "");
    }

    const std::string missing = dir / "missing.conf";
    testing::internal::CaptureStderr();
    ConfParser conf(missing.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to parse " + missing + "\n");
    EXPECT_EQ(dumpOf(conf), "");
    conf.setValue("s", "k", "v", true);  // usable after the failure
    EXPECT_EQ(conf.getString("s", "k", ""), "v");
}

TEST(ConfLoad, LongLinesAreReadWhole)
{
    TempDir dir;
    const std::string longValue(5 * 1024 * 1024 + 3, 'x');
    const std::string line2047 = "b=" + std::string(2044, 'y');  // 2047 bytes with its line feed
    const std::string withEquals = "c=" + std::string(3000, 'z') + "=tail";
    const std::string path = dir.write(
        "long.conf", "[s]\nk=" + longValue + "\n" + line2047 + "\n" + withEquals + "\nlast=1\n");
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
    EXPECT_EQ(conf.getString("s", "k", "").size(), longValue.size());
    EXPECT_EQ(conf.getString("s", "k", ""), longValue);
    EXPECT_EQ(conf.getString("s", "b", ""), line2047.substr(2));
    EXPECT_EQ(conf.getString("s", "c", ""), withEquals.substr(2));
    EXPECT_EQ(conf.enumSectionKeys("s"), (std::vector<std::string>{"b", "c", "k", "last"}));

    Lines lines;
    ASSERT_EQ(conf.loadFile(path.c_str(), lines), 1);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "k=" + longValue + "\n");
}

// A NUL byte ends a line's text even when the line goes on for more than one read block: the
// bytes after it, in this block and the next ones, are dropped up to the line feed.
TEST(ConfLoad, NulCutHoldsAcrossReadBlocks)
{
    struct Case {
        const char* what;
        std::string line;  // without its line feed
        std::string kept;  // the line's text as loaded
    };
    const std::string runA(300 * 1024, 'a');  // longer than two read blocks
    const std::string runB(300 * 1024, 'b');
    const Case cases[] = {
        {"NUL in the first block of the line", std::string("k=v\0", 4) + runB, "k=v"},
        {"NUL in a later block of the line", "k=" + runA + '\0' + runB, "k=" + runA},
        {"NUL first, the rest across blocks", '\0' + runB, ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("nul.conf", "[s]\n" + c.line + "\nnext=1\n");
        ConfParser conf;
        ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
        const std::string expected = c.kept.empty() ? "" : c.kept.substr(2);
        EXPECT_TRUE(sameText(conf.getString("s", "k", ""), expected));
        EXPECT_EQ(conf.getString("s", "next", ""), "1") << "the next line stands on its own";

        Lines lines;
        ASSERT_EQ(conf.loadFile(path.c_str(), lines), 1);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_TRUE(sameText(lines[1], c.kept));
    }
}

// Files large enough to cross many read blocks, with lines split at every boundary, repeated
// and unsorted keys, and sections of many keys: the loader must give what its steps give.
TEST(ConfLoad, AgreesWithItsStepsOnGeneratedFiles)
{
    TempDir dir;
    std::mt19937 random(7);
    auto pick = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    for (int round = 0; round < 4; ++round) {
        std::string text;
        int sections = 0;
        while (text.size() < 600 * 1024) {
            text += "[section" + std::to_string(sections++) + "]\n";
            const std::size_t keys = round == 3 ? 700 : pick(150);
            for (std::size_t k = 0; k < keys; ++k) {
                text += (pick(4) == 0 ? "  " : "") + std::string("key") +
                        std::to_string(pick(keys + 1) * 7919) + (pick(3) == 0 ? " = " : "=") +
                        std::string(pick(round == 2 ? 3000 : 40), 'v') + "\n";
                if (pick(20) == 0)
                    text += "# comment\n";
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const LoadResult loaded = loadBytes(dir, text);
        const LoadResult expected = loadByTheSteps(dir / "input.conf");
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.store, expected.store);
    }
}

// One section far larger than a read block, keys in shuffled order, every 100th key repeated
// much later with a new value: all keys come back sorted, each with its last value.
TEST(ConfLoad, LargeSectionKeepsTheLastValueOfEachKey)
{
    constexpr int kKeys = 100000;
    std::vector<int> order(kKeys);
    for (int i = 0; i < kKeys; ++i)
        order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::string text = "[big]\n";
    for (const int i : order)
        text += "k" + std::to_string(i) + "=first" + std::to_string(i) + "\n";
    for (int i = 0; i < kKeys; i += 100)
        text += "k" + std::to_string(i) + "=last" + std::to_string(i) + "\n";
    text += "[next]\nk0=other\n";

    TempDir dir;
    const std::string path = dir.write("big.conf", text);
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
    std::vector<std::string> expectedKeys;
    for (int i = 0; i < kKeys; ++i)
        expectedKeys.push_back("k" + std::to_string(i));
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(conf.enumSectionKeys("big"), expectedKeys);
    for (int i = 0; i < kKeys; i += 7) {
        const std::string number = std::to_string(i);
        EXPECT_EQ(conf.getString("big", "k" + number, ""),
                  (i % 100 == 0 ? "last" : "first") + number);
    }
    EXPECT_EQ(conf.getString("next", "k0", ""), "other");
}

TEST(ConfLoad, BinaryInputGivesWhatItsStepsGive)
{
    TempDir dir;
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(64 * 1024 + static_cast<std::size_t>(round), '\0');
        // Few distinct bytes so that headers, '=' and line feeds all occur often.
        const char alphabet[] = {'[', ']', '=', '\n', '\0', ' ', '\r', '#', 'a', 'b', '\xff'};
        for (char& c : bytes)
            c = alphabet[random() % sizeof alphabet];
        SCOPED_TRACE("round " + std::to_string(round));
        const LoadResult loaded = loadBytes(dir, bytes);
        const LoadResult expected = loadByTheSteps(dir / "input.conf");
        EXPECT_EQ(loaded.result, expected.result);
        EXPECT_EQ(loaded.store, expected.result == 1 ? expected.store : "");
        EXPECT_EQ(loaded.messages, expected.messages);
    }
}

TEST(ConfLoadFile, AppendsTheLinesAsRead)
{
    TempDir dir;
    const std::string path =
        dir.write("lines.conf", std::string("[s]\r\nk=v\n\nnul\0tail\nlast", 24));
    ConfParser conf;
    Lines lines = {"one", "two"};
    ASSERT_EQ(conf.loadFile(path.c_str(), lines), 1);
    const Lines expected = {"one", "two", "[s]\r\n", "k=v\n", "\n", "nul", "last"};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(conf.enumSections().empty());  // loadFile never touches the store

    Lines empty;
    EXPECT_EQ(conf.loadFile(dir.write("empty.conf", "").c_str(), empty), 1);
    EXPECT_TRUE(empty.empty());
}

TEST(ConfLoadFile, FailureLeavesTheLinesAlone)
{
    TempDir dir;
    for (const std::string& path : {dir / "missing", dir / ".", std::string("/proc/self/mem")}) {
        SCOPED_TRACE(path);
        ConfParser conf;
        Lines lines = {"kept"};
        EXPECT_EQ(conf.loadFile(path.c_str(), lines), 0);
        EXPECT_EQ(lines, Lines{"kept"});
    }
}

TEST(ConfLoadLineSteps, MatchSectionGivesTheNameOfAWholeHeaderLineElseEmpty)
{
    struct Case {
        std::string line;
        std::string name;
    };
    const Case cases[] = {
        {"[a]", "a"},     {"[=]", "="},
        {"[ a ]", " a "}, {"[a]b]", "a]b"},
        {"[[a]]", "[a]"}, {"ab", ""},
        {"[]", ""},       {"[a", ""},
        {"a]", ""},       {" [a]", ""},
        {"[a] ", ""},     {"", ""},
        {"[a]\n", ""},    {std::string("[\0]", 3), std::string("\0", 1)},
    };
    ConfParser conf;
    for (const Case& c : cases)
        EXPECT_EQ(conf.matchSection(c.line), c.name) << "line '" << c.line << "'";
}

TEST(ConfLoadLineSteps, MatchKeyValue)
{
    struct Case {
        std::string line;
        int result;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {"a", 0, "untouched", "untouched"},
        {"", 0, "untouched", "untouched"},
        {"=x", 0, "untouched", "untouched"},
        {" \t= x", 0, "untouched", "untouched"},
        {" k = x = y ", 1, "k", "x = y"},
        {"a=", 1, "a", ""},
        {"a = \r\n", 1, "a", ""},
        {"a b=c d", 1, "a b", "c d"},
        {"[x=y]", 1, "[x", "y]"},
        {"#k=v", 1, "#k", "v"},  // comments are the loader's business, not this step's
    };
    ConfParser conf;
    for (const Case& c : cases) {
        std::string key = "untouched";
        std::string value = "untouched";
        EXPECT_EQ(conf.matchKeyValue(c.line, key, value), c.result) << "line '" << c.line << "'";
        EXPECT_EQ(key, c.key) << "line '" << c.line << "'";
        EXPECT_EQ(value, c.value) << "line '" << c.line << "'";
    }
}

// Sections of keys spread over many first bytes, shuffled, some repeated later with a new
// value, some sharing their first eight bytes: the loader agrees with its public steps on the
// order and on which value of a repeated key is kept.
TEST(ConfLoad, ShuffledSectionsWithRepeatsAgreeWithTheSteps)
{
    TempDir dir;
    std::mt19937 random(11);
    const auto pick = [&random](std::size_t bound) {
        return random() % bound;
    };
    for (int round = 0; round < 20; ++round) {
        std::string text;
        for (int section = 0; section < 40; ++section) {
            text += "[s" + std::to_string(section) + "]\n";
            const std::size_t keys = 1 + pick(round < 10 ? 20 : 300);
            for (std::size_t k = 0; k < keys; ++k) {
                const char first = static_cast<char>(0x21 + pick(90));
                const std::string key =
                    first == '#' || first == ';' || first == '[' ? "x" : std::string(1, first);
                text += key + (pick(2) == 0 ? "same8byt" : "") + std::to_string(pick(keys)) + "=" +
                        std::to_string(k) + "\n";
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const LoadResult loaded = loadBytes(dir, text);
        const LoadResult expected = loadByTheSteps(dir / "input.conf");
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.store, expected.store);
    }
}

// Thousands of sections, shuffled: names that share their first eight bytes or are prefixes
// of others, high bytes, and in some rounds a few names repeated anywhere in the file. The
// loader agrees with its public steps on the store and on the name it reports, and lists
// the sections in byte-wise order.
TEST(ConfLoad, ManyShuffledSectionsAgreeWithTheSteps)
{
    TempDir dir;
    std::mt19937 random(23);
    const char* const stems[] = {"", "a", "section_", "section_name_", "\x80", "\xff\xff"};
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> names;
        for (int i = 0; i < 3000; ++i)
            names.push_back(stems[random() % 6] + std::to_string(i));
        for (int repeat = 0; repeat < round % 3; ++repeat)
            names.push_back(names[random() % names.size()]);
        std::shuffle(names.begin(), names.end(), random);
        std::string text;
        for (const std::string& name : names)
            text += "[" + name + "]\nk=" + name + "\n";
        SCOPED_TRACE("round " + std::to_string(round));
        const LoadResult loaded = loadBytes(dir, text);
        const LoadResult expected = loadByTheSteps(dir / "input.conf");
        EXPECT_EQ(loaded.result, expected.result);
        EXPECT_EQ(loaded.store, expected.store);
        if (expected.result == 0) {
            // The name as the message shows it: unprintable bytes as \xHH.
            std::string shown;
            for (const char byte : expected.messages) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(byte));
                shown += static_cast<unsigned char>(byte) >= 0x7f ? std::string(escaped)
                                                                  : std::string(1, byte);
            }
            EXPECT_EQ(loaded.messages, shown);
            continue;
        }
        ConfParser conf((dir / "input.conf").c_str());
        std::vector<std::string> sorted = conf.enumSections();
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
        EXPECT_EQ(sorted.size(), names.size());
    }
}

// Sections whose keys come in every order a sort treats apart: sorted, reversed, shuffled,
// sorted with every other key repeated later, in sizes around the sorts' thresholds; keys
// over the whole range of first bytes (the lowest and highest a key can start with), some
// of them sharing eight bytes, all of one first byte, and all sharing their first eight bytes.
// Every section agrees with the steps and lists its keys in byte-wise order.
TEST(ConfLoad, SectionsWithKeysInEveryOrderAgreeWithTheSteps)
{
    enum class Order { kSorted, kReversed, kShuffled, kSortedThenRepeated };
    struct Keys {
        const char* what;
        std::string (*make)(std::size_t i, std::mt19937& random);
    };
    const Keys keySets[] = {
        {"every first byte",
         [](std::size_t i, std::mt19937& random) {
             // 0x21 and 0xff are the lowest and highest first bytes a key can have.
             const auto first = static_cast<char>(i % 3 == 0   ? 0xff - random() % 2
                                                  : i % 3 == 1 ? 0x21 + random() % 2
                                                               : 0x41 + random() % 64);
             // Some share their first eight bytes with others of the same first byte.
             return std::string(1, first) + (i % 5 == 0 ? "_shared_" : "") +
                    std::to_string(random() % 100000);
         }},
        {"one first byte",
         [](std::size_t, std::mt19937& random) {
             return "k" + std::to_string(random() % 100000);
         }},
        {"one eight-byte prefix",
         [](std::size_t, std::mt19937& random) {
             return "settings" + std::to_string(random() % 100000);
         }},
    };
    const std::size_t sizes[] = {1, 2, 15, 16, 17, 63, 64, 65, 300, 3000};
    const Order orders[] = {Order::kSorted, Order::kReversed, Order::kShuffled,
                            Order::kSortedThenRepeated};
    TempDir dir;
    std::mt19937 random(31);
    for (const Keys& keySet : keySets) {
        std::string text;
        std::vector<std::vector<std::string>> expectedKeys;
        for (const std::size_t size : sizes) {
            for (const Order order : orders) {
                std::vector<std::string> keys;
                for (std::size_t i = 0; i < size; ++i)
                    keys.push_back(keySet.make(i, random));
                std::sort(keys.begin(), keys.end());
                keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
                expectedKeys.push_back(keys);
                if (order == Order::kReversed)
                    std::reverse(keys.begin(), keys.end());
                if (order == Order::kShuffled)
                    std::shuffle(keys.begin(), keys.end(), random);
                text += "[s" + std::to_string(expectedKeys.size()) + "]\n";
                for (const std::string& key : keys)
                    text += key + "=first\n";
                if (order == Order::kSortedThenRepeated)
                    for (std::size_t i = 0; i < keys.size(); i += 2)
                        text += keys[i] + "=last\n";
            }
        }
        SCOPED_TRACE(keySet.what);
        const LoadResult loaded = loadBytes(dir, text);
        const LoadResult expected = loadByTheSteps(dir / "input.conf");
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.store, expected.store);
        ConfParser conf((dir / "input.conf").c_str());
        for (std::size_t i = 0; i < expectedKeys.size(); ++i)
            EXPECT_EQ(conf.enumSectionKeys("s" + std::to_string(i + 1)), expectedKeys[i])
                << "section s" << i + 1;
    }
}
