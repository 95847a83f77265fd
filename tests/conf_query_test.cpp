// SPDX-License-Identifier: MIT
// Typed and list queries over a loaded store.
#include "conf_contents.h"
#include "test_support.h"

#include <orvautils/ConfParser.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using ORVAUtils::ConfParser;
using Options = std::vector<std::string>;

namespace {

// A store whose section "s" holds key "k" with exactly value (no trimming on the way).
struct OneValue {
    // Filling the store through setValue instead of a file lets a test use bytes that a load would
    // trim or split on, such as outer blanks, line feeds or NUL.
    explicit OneValue(const std::string& value) { conf.setValue("s", "k", value, true); }
    ConfParser conf;
};

}  // namespace

// An entry that exists with an empty value counts as found, so it yields "" and not the default.
TEST(ConfQuery, GetStringFallsBackOnlyForMissingEntries)
{
    ConfParser conf;
    conf.setValue("s", "k", "v", true);
    conf.setValue("s", "empty", "", true);
    conf.createSection("bare");
    EXPECT_EQ(conf.getString("s", "k", "d"), "v");
    EXPECT_EQ(conf.getString("s", "empty", "d"), "");
    EXPECT_EQ(conf.getString("s", "missing", "d"), "d");
    EXPECT_EQ(conf.getString("missing", "k", "d"), "d");
    EXPECT_EQ(conf.getString("bare", "k", "d"), "d");
    // The lookup above asked for this section, so 0 here shows that reading does not create what
    // it fails to find.
    EXPECT_EQ(conf.hasSection("missing"), 0);
}

// Leading whitespace and one sign are accepted, then decimal digits are read up to the first other
// byte; text without digits there gives 0.
TEST(ConfQuery, GetIntReadsLikeStrtolAndClamps)
{
    struct Case {
        std::string text;
        int expected;
    };
    // Base ten is fixed: "0x10" stops at the x and gives 0, while "010" gives 10, not 8.
    // 2147483648 is one past INT_MAX and clamps to it, and the 23-digit texts clamp too although
    // they overflow 64 bits. The explicit length 3 keeps the NUL and the 8 in the string, and
    // reading stops at the NUL with 7.
    const Case cases[] = {
        {"42", 42},
        {" 42", 42},
        {"\t\n\v\f\r 42", 42},
        {"-7", -7},
        {"+5", 5},
        {"12abc", 12},
        {"3.9", 3},
        {"0x10", 0},
        {"010", 10},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999", INT_MIN},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
        {std::string("7\0"
                     "8",
                     3),
         7},
    };
    for (const Case& c : cases) {
        OneValue store(c.text);
        // No case expects 12345, so a result of 0 can't be mistaken for the fallback.
        EXPECT_EQ(store.conf.getInt("s", "k", 12345), c.expected) << "text '" << c.text << "'";
    }
}

TEST(ConfQuery, GetIntDefaultOnlyForMissingEntries)
{
    OneValue store("1");
    // The extremes check that a fallback comes back unchanged.
    for (int fallback : {0, -1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(store.conf.getInt("s", "missing", fallback), fallback);
        EXPECT_EQ(store.conf.getInt("missing", "k", fallback), fallback);
    }
}

// Empty pieces are dropped, and the result is 1 when at least one piece remains, otherwise 0.
TEST(ConfQuery, GetOptionsSplitsOnAnyDelimiterByte)
{
    struct Case {
        std::string value;
        std::string delimiters;
        int result;
        Options pieces;
    };
    // With ", " both comma and space cut, so "a, b,,c " gives a, b, c; with "," alone the blank
    // stays in " b". No delimiters leave the value as one piece.
    const Case cases[] = {
        {"a, b,,c ", ", ", 1, {"a", "b", "c"}},
        {"a, b", ",", 1, {"a", " b"}},
        {",,;", ",;", 0, {}},
        {"", ",", 0, {}},
        {"x y", "", 1, {"x y"}},
        {"a;b,c", ";,;", 1, {"a", "b", "c"}},
        {";a;", ";", 1, {"a"}},
        {"one", ",", 1, {"one"}},
        {std::string("a\0b", 3), std::string("\0", 1), 1, {"a", "b"}},
    };
    for (const Case& c : cases) {
        OneValue store(c.value);
        // The old element must vanish, since getOptions replaces the list's contents instead of
        // appending.
        Options options = {"stale"};
        EXPECT_EQ(store.conf.getOptions("s", "k", c.delimiters, options), c.result)
            << "value '" << c.value << "'";
        EXPECT_EQ(options, c.pieces) << "value '" << c.value << "'";
    }
}

TEST(ConfQuery, GetOptionsOfMissingEntryEmptiesTheList)
{
    OneValue store("a,b");
    Options options = {"stale", "pieces"};
    EXPECT_EQ(store.conf.getOptions("s", "missing", ",", options), 0);
    EXPECT_TRUE(options.empty());
    // Refilled because the call before emptied it; otherwise the next check would pass with
    // nothing to clear.
    options = {"stale"};
    EXPECT_EQ(store.conf.getOptions("missing", "k", ",", options), 0);
    EXPECT_TRUE(options.empty());
}

TEST(ConfQuery, EnumeratesInTableOrder)
{
    ConfParser conf;
    EXPECT_TRUE(conf.enumSections().empty());
    conf.setValue("net", "z", "1", true);
    conf.setValue("net", "a", "2", true);
    conf.setValue("net", "B", "3", true);
    conf.createSection("Net");
    conf.createSection("app");
    // Order is by byte value, not insertion or alphabet: 'N' (0x4E) comes before 'a' (0x61), which
    // comes before 'n' (0x6E).
    EXPECT_EQ(conf.enumSections(), (std::vector<std::string>{"Net", "app", "net"}));
    EXPECT_EQ(conf.enumSectionKeys("net"), (std::vector<std::string>{"B", "a", "z"}));
    // A missing section and a section without keys look alike here; hasSection tells them apart.
    EXPECT_TRUE(conf.enumSectionKeys("Net").empty());
    EXPECT_TRUE(conf.enumSectionKeys("missing").empty());
    EXPECT_EQ(conf.hasSection("Net"), 1);
    EXPECT_EQ(conf.hasSection("missing"), 0);
}

// Names and keys of every short length, each asked for as stored and with any one byte
// changed: found exactly when they are the same bytes.
TEST(ConfQueryExact, OneByteDifferentIsAnotherName)
{
    ConfParser conf;
    // All 24 sections exist before any lookup, so each name has its own prefixes as neighbours,
    // and the length in the value tells which entry answered.
    for (std::size_t length = 1; length <= 24; ++length) {
        const std::string name(length, 'n');
        const std::string key(length, 'k');
        conf.setValue(name, key, "v" + std::to_string(length), true);
    }
    for (std::size_t length = 1; length <= 24; ++length) {
        const std::string name(length, 'n');
        const std::string key(length, 'k');
        EXPECT_EQ(conf.getString(name, key, "none"), "v" + std::to_string(length));
        for (std::size_t at = 0; at < length; ++at) {
            std::string otherName = name;
            // Stored names hold only 'n', so a changed one can match nothing.
            otherName[at] = 'N';
            std::string otherKey = key;
            otherKey[at] = 'K';
            EXPECT_EQ(conf.hasSection(otherName), 0) << otherName;
            // The section name is left intact here, so only the changed key can cause the miss.
            EXPECT_EQ(conf.getString(name, otherKey, "none"), "none") << otherKey;
        }
    }
}
