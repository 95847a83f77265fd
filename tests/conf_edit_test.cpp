// SPDX-License-Identifier: MIT
#include "conf_contents.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>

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

}  // namespace
