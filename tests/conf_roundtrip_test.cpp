// SPDX-License-Identifier: MIT
// Saving and loading again: what is saved reads back, and what would not read back is refused.
#include "conf_contents.h"
#include "test_support.h"

#include <cstring>

using ORVAUtils::ConfParser;

namespace {

class ConfRoundtrip : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // The store as it reads back from text written to a file.
    ConfContents loaded(const std::string& text)
    {
        writeFile(path, text);
        ConfParser conf;
        conf.loadFromFile(path.c_str());
        return contentsOf(conf);
    }

    TempDir dir;
    const std::string path = dir / "conf";
};

TEST_F(ConfRoundtrip, AwkwardButValidContentReadsBack)
{
    const ConfContents cases[] = {
        {{" net ", {{"k", "v"}}},
         {"[a]b", {}},
         {"k=v", {{"x", "y"}}},
         {"#x", {{"a", "1"}}},
         {";y", {}},
         {"[", {}},
         {"]", {}},
         {"\t", {}},
         {" ", {{"k", "v"}}}},
        {{"s",
          {{"[x", "y] z"},
           {"[x]", ""},
           {"[", "]z"},
           {"x]", "]"},
           {"a b", "c  d"},
           {"k#", "#x"},
           {"k;", ";x"},
           {"v", "[v]"},
           {"eq", "a=b=c"},
           {"cr", "a\rb"},
           {"tab", "a\tb"}}}},
        {{"\x80\xff",
          {{"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80"}, {"\x7f", "\x01\x1b"}}}},
        {{"long", {{"k", std::string(100000, 'x')}, {std::string(5000, 'k'), "v"}}}},
    };
    for (const ConfContents& contents : cases) {
        ConfParser conf;
        fill(conf, contents);
        ASSERT_EQ(conf.saveFile(path.c_str()), 1);
        ConfParser reloaded;
        EXPECT_EQ(reloaded.loadFromFile(path.c_str()), 1);
        EXPECT_EQ(contentsOf(reloaded), contents);
    }
}

TEST_F(ConfRoundtrip, BlanksAtTheEndsOfValuesAreWrittenAndReadBackTrimmed)
{
    ConfParser conf;
    fill(conf, {{"s", {{"a", " v "}, {"b", "\tv\r"}, {"c", "  "}}}});
    ASSERT_EQ(conf.saveFile(path.c_str()), 1);
    EXPECT_EQ(readFile(path), "[s]\na= v \nb=\tv\r\nc=  \n");
    EXPECT_EQ(loaded(readFile(path)), (ConfContents{{"s", {{"a", "v"}, {"b", "v"}, {"c", ""}}}}));
}

// Every string of up to maxLength bytes over the bytes that matter to the line grammar.
std::vector<std::string> stringsUpTo(std::size_t maxLength)
{
    static const char kBytes[] = {'a', '[', ']', '=', '#', ';', ' ', '\t', '\r', '\n', '\0'};
    std::vector<std::string> strings{""};
    for (std::size_t start = 0; start < strings.size(); ++start) {
        if (strings[start].size() == maxLength)
            continue;
        for (const char byte : kBytes)
            strings.push_back(strings[start] + byte);
    }
    return strings;
}

bool holdsLineFeedOrNul(const std::string& text)
{
    return text.find('\n') != std::string::npos || text.find('\0') != std::string::npos;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// saveFile accepts a store exactly when its text, as the loader reads it, gives back the same
// structure (values trimmed) and nothing holds a line feed or NUL byte. The text is built here
// in the writer's form, so the loader itself is the judge.
TEST_F(ConfRoundtrip, EntryIsAcceptedExactlyWhenItReadsBack)
{
    const std::vector<std::string> strings = stringsUpTo(2);
    ::testing::internal::CaptureStderr();
    for (const std::string& key : strings) {
        for (const std::string& value : strings) {
            const bool readsBack = loaded("[s]\n" + key + "=" + value + "\n") ==
                                   ConfContents{{"s", {{key, trimmed(value)}}}};
            ConfParser conf;
            conf.setValue("s", key, value, true);
            const bool accepted = saveToMemory(conf).first == 1;
            EXPECT_EQ(accepted, readsBack && !holdsLineFeedOrNul(key + value))
                << "key '" << key << "' value '" << value << "'";
        }
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(ConfRoundtrip, SectionIsAcceptedExactlyWhenItReadsBack)
{
    ::testing::internal::CaptureStderr();
    for (const std::string& name : stringsUpTo(3)) {
        for (const bool withEntry : {false, true}) {
            ConfContents expected{{name, {}}};
            if (withEntry)
                expected[name]["k"] = "v";
            const bool readsBack =
                loaded("[" + name + "]\n" + (withEntry ? "k=v\n" : "")) == expected;
            ConfParser conf;
            fill(conf, expected);
            const bool accepted = saveToMemory(conf).first == 1;
            EXPECT_EQ(accepted, readsBack && !holdsLineFeedOrNul(name))
                << "section '" << name << "'";
        }
    }
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
