// SPDX-License-Identifier: MIT
// Editing the store: creating, setting, emptying and removing, and the order edits leave.
#include "conf_contents.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using ORVAUtils::ConfParser;

namespace {

// A store holding net{port=8080, name=box} and the empty section app.
class ConfEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        fill(conf, {{"net", {{"port", "8080"}, {"name", "box"}}}, {"app", {}}});
    }
    ConfContents before() const
    {
        return {{"net", {{"port", "8080"}, {"name", "box"}}}, {"app", {}}};
    }
    ConfParser conf;
};

TEST_F(ConfEdit, CreateSectionAddsOnlyNewNames)
{
    EXPECT_EQ(conf.createSection("net"), 0);
    EXPECT_EQ(contentsOf(conf), before()) << "an existing section keeps its entries";

    EXPECT_EQ(conf.createSection(""), 1);
    EXPECT_EQ(conf.createSection(""), 0);
    EXPECT_EQ(conf.createSection("Net"), 1);
    EXPECT_EQ(conf.hasSection(""), 1);
    EXPECT_TRUE(conf.enumSectionKeys("Net").empty());
    // Sorted byte-wise, not in the order of creation.
    EXPECT_EQ(conf.enumSections(), (std::vector<std::string>{"", "Net", "app", "net"}));
}

TEST_F(ConfEdit, SetValueOverwritesAnExistingEntryWhateverTheFlag)
{
    for (const bool create : {false, true}) {
        const std::string value = create ? "2" : "1";
        conf.setValue("net", "port", value, create);
        EXPECT_EQ(conf.getString("net", "port", "missing"), value);
    }
    conf.setValue("net", "name", 7, false);
    EXPECT_EQ(conf.getString("net", "name", "missing"), "7");
}

TEST_F(ConfEdit, WithoutCreateIfMissingNothingIsAdded)
{
    conf.setValue("net", "mtu", "1500", false);
    conf.setValue("app", "mode", "x", false);
    conf.setValue("new", "k", "v", false);
    conf.setValue("new", "k", 1, false);
    EXPECT_EQ(contentsOf(conf), before());
}

TEST_F(ConfEdit, CreateIfMissingAddsSectionAndKey)
{
    conf.setValue("new", "k", "v", true);
    conf.setValue("app", "mode", "", true);
    conf.setValue("b", "n", -5, true);
    ConfContents expected = before();
    expected["new"]["k"] = "v";
    expected["app"]["mode"] = "";
    expected["b"]["n"] = "-5";
    EXPECT_EQ(contentsOf(conf), expected);
    std::string value = "stale";
    EXPECT_EQ(conf.getValue("app", "mode", value), 1);
    EXPECT_EQ(value, "") << "an empty value is a stored value";
    EXPECT_EQ(conf.enumSections(), (std::vector<std::string>{"app", "b", "net", "new"}));
}

TEST_F(ConfEdit, NamesAndValuesAreStoredByteForByte)
{
    const std::string awkward[] = {" k ",      "a=b", "#c", "x\ny", std::string("n\0ul", 4),
                                   "\xff\x80", ""};
    for (const std::string& text : awkward)
        conf.setValue(text, text, text, true);
    for (const std::string& text : awkward)
        EXPECT_EQ(conf.getString(text, text, "missing"), text);
}

TEST_F(ConfEdit, IntegerValuesAreDecimalText)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0"}, {-1, "-1"}, {42, "42"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const auto& [number, text] : cases) {
        conf.setValue("n", "v", number, true);
        EXPECT_EQ(conf.getString("n", "v", "missing"), text);
    }
}

TEST_F(ConfEdit, EmptySectionKeepsTheSectionRemoveSectionDropsIt)
{
    conf.emptySection("net");
    EXPECT_EQ(conf.hasSection("net"), 1);
    EXPECT_TRUE(conf.enumSectionKeys("net").empty());
    EXPECT_EQ(conf.getString("net", "port", "gone"), "gone");
    EXPECT_EQ(conf.createSection("net"), 0);

    conf.removeSection("net");
    EXPECT_EQ(conf.hasSection("net"), 0);
    EXPECT_EQ(conf.createSection("net"), 1);
    EXPECT_TRUE(conf.enumSectionKeys("net").empty()) << "a removed section's keys do not come back";
}

TEST_F(ConfEdit, MissingSectionsAreLeftAlone)
{
    conf.emptySection("missing");
    conf.removeSection("missing");
    conf.removeSection("Net");
    EXPECT_EQ(conf.hasSection("missing"), 0) << "emptySection creates nothing";
    EXPECT_EQ(contentsOf(conf), before());
}

// Keys added to a section that a load built go to their byte-wise place among the loaded ones:
// bytes as unsigned values, a proper prefix first.
TEST(ConfEditLoaded, AddedKeysTakeTheirByteWisePlace)
{
    TempDir dir;
    const std::string path = dir.write("loaded.conf", "[s]\nd=4\nb=2\n\xff=9\n[t]\nk=v\n");
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
    const char* added[] = {"bb", "a", "\x80", "c", "e", "b "};
    for (const char* key : added)
        conf.setValue("s", key, std::string("new ") + key, true);
    conf.setValue("s", "d", "5", true);
    conf.setValue("s", "z", "never", false);
    EXPECT_EQ(conf.createSection("s"), 0);
    EXPECT_EQ(conf.enumSectionKeys("s"),
              (std::vector<std::string>{"a", "b", "b ", "bb", "c", "d", "e", "\x80", "\xff"}));
    EXPECT_EQ(conf.getString("s", "b", ""), "2");
    EXPECT_EQ(conf.getString("s", "d", ""), "5");
    EXPECT_EQ(conf.getString("s", "\x80", ""), "new \x80");
    EXPECT_EQ(conf.getString("s", "z", "missing"), "missing");
    EXPECT_EQ(contentsOf(conf)["t"], (std::map<std::string, std::string>{{"k", "v"}}));
}

// Names whose order needs more than their first eight bytes: shared beginnings, proper
// prefixes, high bytes.
std::string awkwardName(std::mt19937& random)
{
    static const char* const kStems[] = {"net", "network_", "network_interfaces", "\xff", "a"};
    return kStems[random() % 5] + std::to_string(random() % 40);
}

// A loaded store edited in any order: sections removed, created again, created new, emptied,
// filled, with values large enough that the store compacts on the way. After each round the
// store holds exactly what a plain model holds, in byte-wise order, and saves as it.
TEST(ConfEditLoaded, SectionsEditedAfterTheLoadMatchAPlainModel)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::mt19937 random(5);
    ConfContents model;
    std::string text;
    for (int i = 0; i < 120; ++i) {
        const std::string name = awkwardName(random);
        if (model.count(name) != 0)
            continue;
        auto& keys = model[name];
        text += "[" + name + "]\n";
        for (int k = 0; k < i % 5; ++k) {
            const std::string key = "k" + std::to_string(random() % 7);
            text += key + "=" + name + "\n";
            keys[key] = name;
        }
    }
    const std::string path = dir.write("loaded.conf", text);
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
    ASSERT_EQ(contentsOf(conf), model);
    const std::string large(4096, 'v');
    for (int round = 0; round < 20; ++round) {
        for (int step = 0; step < 200; ++step) {
            const std::string name = awkwardName(random);
            const std::string key = "k" + std::to_string(random() % 7);
            switch (random() % 5) {
                case 0:
                    conf.removeSection(name);
                    model.erase(name);
                    break;
                case 1:
                    EXPECT_EQ(conf.createSection(name), model.count(name) == 0 ? 1 : 0);
                    model[name];
                    break;
                case 2:
                    conf.emptySection(name);
                    if (model.count(name) != 0)
                        model[name].clear();
                    break;
                default: {
                    const bool create = random() % 2 == 0;
                    const std::string value = large + std::to_string(step);
                    conf.setValue(name, key, value, create);
                    if (create || (model.count(name) != 0 && model[name].count(key) != 0))
                        model[name][key] = value;
                    break;
                }
            }
        }
        ASSERT_EQ(contentsOf(conf), model) << "round " << round;
        const std::string saved = dir.path() + "/saved.conf";
        ASSERT_EQ(conf.saveFile(saved.c_str()), 1);
        ConfParser reloaded;
        ASSERT_EQ(reloaded.loadFromFile(saved.c_str()), 1);
        ASSERT_EQ(contentsOf(reloaded), model) << "round " << round;
    }
}

// Thousands of loaded sections removed in random order, half of them created again: every
// name stays found exactly while it exists, and the walk lists exactly those that do.
TEST(ConfEditLoaded, LoadedSectionsRemovedInAnyOrderAreFoundExactly)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> names;
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        names.push_back("s" + std::to_string(i));
        text += "[" + names.back() + "]\nk=" + names.back() + "\n";
    }
    const std::string path = dir.write("loaded.conf", text);
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
    std::mt19937 random(3);
    std::shuffle(names.begin(), names.end(), random);
    std::set<std::string> expected(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        conf.removeSection(names[i]);
        expected.erase(names[i]);
        if (i % 2 == 0) {
            EXPECT_EQ(conf.createSection(names[i / 2]), expected.insert(names[i / 2]).second);
        }
        if (i % 500 == 0) {
            for (const std::string& name : names)
                ASSERT_EQ(conf.hasSection(name), expected.count(name)) << name;
        }
    }
    EXPECT_EQ(conf.enumSections(), std::vector<std::string>(expected.begin(), expected.end()));
    // Each name left was removed and created again: empty.
    for (const std::string& name : expected)
        EXPECT_EQ(conf.getString(name, "k", "none"), "none") << name;
}

// Sections added to a loaded store and removed again in a random mix, so that the added ones
// move to fill each other's places and their count passes several powers of two above the
// loaded ones': every section keeps its own entries, found under its own name only.
TEST(ConfEditLoaded, AddedSectionsKeepTheirEntriesWhileTheIndexGrows)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ConfContents model;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "loaded" + std::to_string(i);
        text += "[" + name + "]\nk=" + name + "\n";
        model[name]["k"] = name;
    }
    const std::string path = dir.write("loaded.conf", text);
    ConfParser conf;
    ASSERT_EQ(conf.loadFromFile(path.c_str()), 1);
    std::mt19937 random(13);
    for (int step = 0; step < 12000; ++step) {
        const bool loaded = random() % 8 == 0;
        const std::string name =
            (loaded ? "loaded" : "added") + std::to_string(random() % (loaded ? 1000 : 6000));
        if (random() % 4 == 0) {
            conf.removeSection(name);
            model.erase(name);
        } else {
            conf.setValue(name, "k", name, true);
            model[name]["k"] = name;
        }
        if (step % 3000 == 2999) {
            ASSERT_EQ(contentsOf(conf), model) << "step " << step;
        }
    }
    for (int i = 0; i < 6000; ++i) {
        const std::string name = "added" + std::to_string(i);
        EXPECT_EQ(conf.getString(name, "k", "none"), model.count(name) != 0 ? name : "none");
    }
}

// Keys that exercise every comparison the table makes: equal first eight bytes, proper
// prefixes, NUL and high bytes, lengths around eight and sixteen.
std::vector<std::string> awkwardKeys(std::size_t count)
{
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
        std::string key;
        switch (i % 4) {
            case 0:
                key = "prefix__" + std::to_string(i);
                break;
            case 1:
                key = std::string(1 + i % 17, static_cast<char>('a' + i % 3)) + std::to_string(i);
                break;
            case 2:
                key = std::string("\xff\x00", 2) + std::to_string(i);
                break;
            default:
                key = "k" + std::string(i % 9, '\0') + std::to_string(i);
                break;
        }
        keys.push_back(key);
    }
    return keys;
}

// Thousands of keys added to one section in any order: each lands at its byte-wise place,
// across the table's internal runs, and stays found.
TEST(ConfEditOrder, KeysAddedInAnyOrderKeepByteOrder)
{
    const std::vector<std::string> keys = awkwardKeys(3000);
    std::vector<std::string> ascending = keys;
    std::sort(ascending.begin(), ascending.end());
    std::vector<std::string> shuffled = keys;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<std::string> interleaved;  // from both ends towards the middle
    for (std::size_t low = 0, high = ascending.size(); low < high;) {
        interleaved.push_back(ascending[low++]);
        if (low < high)
            interleaved.push_back(ascending[--high]);
    }
    const std::vector<std::pair<const char*, std::vector<std::string>>> orders = {
        {"ascending", ascending},
        {"descending", {ascending.rbegin(), ascending.rend()}},
        {"shuffled", shuffled},
        {"interleaved", interleaved},
    };
    for (const auto& [name, order] : orders) {
        ConfParser conf;
        std::map<std::string, std::string> expected;
        for (const std::string& key : order) {
            conf.setValue("s", key, "v" + key, true);
            expected[key] = "v" + key;
        }
        EXPECT_EQ(conf.enumSectionKeys("s"), ascending) << name;
        EXPECT_EQ(contentsOf(conf)["s"], expected) << name;
        for (const std::string& key : ascending)
            EXPECT_EQ(conf.getString("s", key + "~", "missing"), "missing") << name;
    }
}

// Values overwritten many times, and sections emptied and removed, free the text they held
// for the table's reuse: every value still reads back whole afterwards.
TEST(ConfEditOrder, RepeatedOverwritesKeepEveryValue)
{
    ConfParser conf;
    std::map<std::string, std::map<std::string, std::string>> expected;
    for (int round = 0; round < 3000; ++round) {
        const std::string section = "s" + std::to_string(round % 3);
        const std::string key = "k" + std::to_string(round % 7);
        const std::string value(1000 + round % 13, static_cast<char>('a' + round % 26));
        conf.setValue(section, key, value, true);
        expected[section][key] = value;
        if (round % 500 == 499) {
            conf.emptySection("s1");
            expected["s1"].clear();
            conf.removeSection("s2");
            expected.erase("s2");
        }
    }
    EXPECT_EQ(contentsOf(conf), expected);
}

// Sections created and removed in a random mix, through every size of the store's growth:
// each name is found exactly while it exists, and the walk stays in byte order.
TEST(ConfEditOrder, SectionsAddedAndRemovedInAnyOrderAreFoundExactly)
{
    ConfParser conf;
    std::set<std::string> expected;
    std::mt19937 random(11);
    for (int step = 0; step < 20000; ++step) {
        const std::string name = "s" + std::to_string(random() % 3000);
        if (random() % 3 == 0) {
            conf.removeSection(name);
            expected.erase(name);
        } else {
            EXPECT_EQ(conf.createSection(name), expected.insert(name).second ? 1 : 0) << name;
        }
    }
    for (int number = 0; number < 3000; ++number) {
        const std::string name = "s" + std::to_string(number);
        EXPECT_EQ(conf.hasSection(name), expected.count(name)) << name;
    }
    EXPECT_EQ(conf.enumSections(), std::vector<std::string>(expected.begin(), expected.end()));
}

}  // namespace
