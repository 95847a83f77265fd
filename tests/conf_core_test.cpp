// SPDX-License-Identifier: MIT
// The store's object and table: lookups, order, ownership.
#include "conf_contents.h"
#include "test_support.h"

#include <orvautils/ConfParser.h>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

using ORVAUtils::ConfParser;

// Pins the store's class shape at compile time, then its lookup rules at run time: a miss returns
// 0 and leaves the output string alone, a hit returns 1, and names compare byte for byte. Each
// test builds its own store, so no state passes between tests and they can run in any order.
static_assert(!std::is_copy_constructible_v<ConfParser>);
static_assert(!std::is_copy_assignable_v<ConfParser>);
static_assert(std::has_virtual_destructor_v<ConfParser>);
// A new data member in the class itself breaks this build; further state has to go behind the
// owned pointer. With 8-byte pointers the limit is 16 bytes.
static_assert(sizeof(ConfParser) == 2 * sizeof(void*), "a vtable pointer and one owned pointer");

TEST(ConfCore, NewObjectFindsNothingAndLeavesOutputAlone)
{
    ConfParser conf;
    EXPECT_EQ(conf.hasSection(""), 0);
    EXPECT_EQ(conf.hasSection("net"), 0);
    // The non-empty start value exposes a failed lookup that clears or overwrites its output.
    std::string value = "old";
    EXPECT_EQ(conf.getValue("net", "port", value), 0);
    EXPECT_EQ(conf.getValue("", "", value), 0);
    EXPECT_EQ(value, "old");
}

TEST(ConfCore, LookupsOfMissingNamesInsertNothing)
{
    ConfParser conf;
    std::string value;
    conf.getValue("x", "k", value);
    conf.hasSection("x");
    EXPECT_EQ(conf.hasSection("x"), 0);
    EXPECT_TRUE(conf.enumSections().empty());

    // Repeats the check one level down: the section now exists, so only a key could be inserted by
    // the miss.
    conf.createSection("s");
    conf.getValue("s", "k", value);
    EXPECT_TRUE(conf.enumSectionKeys("s").empty());
}

TEST(ConfCore, SectionWithoutKeysExistsButHoldsNoEntry)
{
    ConfParser conf;
    conf.createSection("empty");
    EXPECT_EQ(conf.hasSection("empty"), 1);
    std::string value = "old";
    // An empty key name must miss too, so a section without keys can't pass for one holding an
    // unnamed entry.
    EXPECT_EQ(conf.getValue("empty", "", value), 0);
    EXPECT_EQ(conf.getValue("empty", "k", value), 0);
    EXPECT_EQ(value, "old");
}

TEST(ConfCore, EntriesAreFoundOnlyUnderTheirExactNames)
{
    ConfParser conf;
    conf.setValue("net", "port", "80", true);
    // "Net" gets only the key "empty", so looking up "port" there misses although "net" has it.
    conf.setValue("Net", "empty", "", true);
    conf.setValue("net", "ab ", "trailing", true);
    std::string value = "old";

    EXPECT_EQ(conf.getValue("Net", "port", value), 0);  // names are case-sensitive
    EXPECT_EQ(conf.getValue("net", "Port", value), 0);
    EXPECT_EQ(conf.getValue("net", "ab", value), 0);  // 'ab' and 'ab ' differ
    EXPECT_EQ(value, "old");

    EXPECT_EQ(conf.getValue("net", "port", value), 1);
    EXPECT_EQ(value, "80");
    EXPECT_EQ(conf.getValue("net", "ab ", value), 1);
    EXPECT_EQ(value, "trailing");
    EXPECT_EQ(conf.getValue("Net", "empty", value), 1);  // an empty value is still found
    EXPECT_EQ(value, "");
}

TEST(ConfCore, WalksVisitNamesInByteOrder)
{
    ConfParser conf;
    for (const char* name : {"b", "B", "a", "10", "9", "\xc3\xa9", "ab", "a b"})
        conf.createSection(name);
    const std::vector<std::string> expected = {"10", "9", "B", "a", "a b", "ab", "b", "\xc3\xa9"};
    EXPECT_EQ(conf.enumSections(), expected);

    for (const char* key : {"z", "Z", "\x80", "zz", "_"})
        conf.setValue("a", key, "v", true);
    // Bytes compare as unsigned values: "\x80" (128) comes after "z" (122), where a signed
    // comparison would put it first. A prefix precedes the longer name, as "z" does "zz".
    const std::vector<std::string> keys = {"Z", "_", "z", "zz", "\x80"};
    EXPECT_EQ(conf.enumSectionKeys("a"), keys);
}

TEST(ConfCore, NamesMayHoldAnyBytes)
{
    ConfParser conf;
    // The explicit length keeps all three bytes; without it the string would end at the NUL, as
    // "a".
    const std::string withNul("a\0b", 3);
    conf.setValue(withNul, withNul, "v", true);
    std::string value;
    EXPECT_EQ(conf.getValue(withNul, withNul, value), 1);
    EXPECT_EQ(conf.getValue("a", withNul, value), 0);
    // Differs from the stored name only after the NUL, so a comparison stopping there would
    // wrongly find it.
    EXPECT_EQ(conf.hasSection(std::string("a\0c", 3)), 0);
}

TEST(ConfCore, DestroyedThroughBasePointerReleasesEverything)
{
    // The leak checker of the sanitizer build reports anything left behind.
    std::unique_ptr<ConfParser> conf = std::make_unique<ConfParser>();
    // The index modulo 7 spreads 100 distinct keys over seven sections, 14 or 15 in each.
    for (int i = 0; i < 100; ++i)
        conf->setValue("section" + std::to_string(i % 7), std::string(40, 'k') + std::to_string(i),
                       std::string(100, 'v'), true);
    EXPECT_EQ(conf->enumSections().size(), 7u);
    conf.reset();
}
