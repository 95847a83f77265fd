// SPDX-License-Identifier: MIT
// The reload check that stands between an edited text and the file: a text that no longer
// loads, and one that differs from the edited store in a value only, are both caught; and the
// walk that lets an edit of values, new keys and new sections skip it proves a text only where
// the reload would agree, on tricky texts and on random ones.
#include "conf/load_text.h"
#include "conf_text.h"
#include "reload_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using orvaconf::provenByWalk;
using orvaconf::reloadDifference;
using orvaconf::StoreChanges;
using ORVAUtils::ConfParser;

TEST(OrvaconfReloadCheck, CatchesAnyDifferenceFromTheEditedStore)
{
    ConfParser edited;
    edited.setValue("a", "x", "1", true);
    edited.setValue("a", "y", "2", true);
    edited.createSection("b");
    const struct {
        std::string text;
        std::string difference;
    } cases[] = {
        {"[a]\nx=1\ny=2\n[b]\n", ""},
        {"# kept\n[a]\n  x = 1 \ny=2\n\n[b]\n", ""},
        {"[a]\nx=1\ny=3\n[b]\n", "section 'a' key 'y'"},  // a value only
        {"[a]\nx=1\ny=2 \\\n[b]\n", "section 'a' key 'y'"},
        {"[a]\nx=1\n[b]\n", "section 'a' key 'y'"},
        {"[a]\nx=1\ny=2\nz=3\n[b]\n", "section 'a' key 'z'"},
        {"[a]\nx=1\ny=2\n", "section 'b'"},
        {"x=1\n[a]\nx=1\ny=2\n[b]\n", "the whole file"},  // no longer loads
        {"[a]\nx=1\ny=2\n[b]\n[a]\n", "the whole file"},
    };
    for (const auto& [text, difference] : cases)
        EXPECT_EQ(reloadDifference(edited, text), difference) << text;
}

// A set of section, key and value (an empty key: the section alone is created).
struct Set {
    std::string section;
    std::string key;
    std::string value;
};

// The store that old loads to with sets made, by the library's own calls, and what they changed
// in it, as the edit notes it.
struct Edited {
    ConfParser store;
    StoreChanges changes;

    Edited(const std::string& old, const std::vector<Set>& sets)
    {
        EXPECT_NE(ORVAUtils::loadFromText(store, old), 0) << old;
        std::string value;
        for (const Set& set : sets) {
            if (!store.hasSection(set.section))
                changes.addSection(set.section);
            if (set.key.empty()) {
                store.createSection(set.section);
            } else if (!store.getValue(set.section, set.key, value) || value != set.value) {
                store.setValue(set.section, set.key, set.value, true);
                changes.setValue(set.section, set.key, set.value);
            }
        }
    }
};

// Each case: the old text, the sets, the edited text, whether the walk proves it, and whether
// it loads to the edited store. Every text that the walk may not prove is one the walk could
// be fooled by: a line that looks right but that the loader reads otherwise.
TEST(OrvaconfReloadCheck, WalkProvesOnlyWhatTheReloadAgreesWith)
{
    const std::string nul(1, '\0');
    const struct {
        std::string old;
        std::vector<Set> sets;
        std::string text;
        bool proved;
        bool loads;
    } cases[] = {
        // values rewritten
        {"[a]\nx=1\ny=2\n", {{"a", "x", "5"}}, "[a]\nx=5\ny=2\n", true, true},
        {"[a]\r\n  x = 1\r\n", {{"a", "x", "5"}}, "[a]\r\n  x = 5\r\n", true, true},
        {"[a]\nx=1" + nul + "t\n", {{"a", "x", "5"}}, "[a]\nx=5" + nul + "t\n", true, true},
        {"[a]\nx=1\ny=2", {{"a", "x", "5"}, {"a", "y", "6"}}, "[a]\nx=5\ny=6", true, true},
        {"[a]\nx=1\n[b]\nx=2\n", {{"a", "x", "5"}}, "[a]\nx=5\n[b]\nx=2\n", true, true},
        {"[a]\nx=1\nx=2\n", {{"a", "x", "5"}}, "[a]\nx=5\nx=2\n", false, false},  // not kept
        {"[a]\n[x=1\n", {{"a", "[x", "y]"}}, "[a]\n[x=y]\n", false, false},       // a header
        {"[a]\nx=1\n", {{"a", "x", "5"}}, "[a]\nx=6\n", false, false},
        {"[a]\nx=1\n", {{"a", "x", "5"}}, "[a]\nX=5\n", false, false},
        {"[a]\nx=1\n", {{"a", "x", "5"}}, "[a]\nx=5\nz=1\n", false, false},
        {"[a]\nx=1\ny=2\n", {{"a", "x", "5"}, {"a", "y", "6"}}, "[a]\nx=5\ny=2\n", false, false},
        {"[a]\n#x=1\nx=1\n", {{"a", "x", "5"}}, "[a]\nx=5\nx=1\n", false, false},
        {"[a]\nx=1\n[b]\nx=1\n", {{"a", "x", "5"}}, "[a]\nx=1\n[b]\nx=5\n", false, false},
        {"[a]\nx=1\n", {{"a", "x", "5"}}, "[a]\nx=5\n[b]\n", false, false},
        {"[a]\n\nx=1\n", {{"a", "x", "5"}}, "[a]\nx=5\n\nx=1\n", false, false},
        // new keys
        {"[a]\nx=1\n\n[b]\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\n\n[b]\n", true, true},
        {"[a]\r\nx=1\r\n", {{"a", "y", "2"}}, "[a]\r\nx=1\r\ny = 2\r\n", true, true},
        {"[a]\nx=1", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\n", true, true},  // a line feed added
        {"[a]\nx=1", {{"a", "y", "2"}}, "[a]\nx=1y=2\n", false, false},  // none: one line
        {"[a]\r\nx=1\r\n", {{"a", "y", "2"}}, "[a]\r\nx=1\ry=2\r\n", false, false},
        {"[a]\nx=1\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2" + nul + "\n", true, true},
        {"[a]\nx=1\n", {{"a", "y", "2"}}, "[a]\nx=1\ny" + nul + "=2\n", false, false},
        {"[a]\nx=1\n", {{"a", "y", "2"}}, "[a]\nx=1\ny 2\n", false, false},  // skipped
        {"[a]\nx=1\n", {{"a", "y", "2"}}, "[a]\nx=1\n#y=2\n", false, false},
        {"[a]\nx=1\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\ny=3\n", false, false},
        {"[a]\nx=1\n", {{"a", "y", "2"}, {"a", "z", "3"}}, "[a]\nx=1\ny=2\ny=2\n", false, false},
        {"[a]\nx=1\n", {{"a", "y", "2"}, {"a", "z", "3"}}, "[a]\nx=1\nw=2\nz=3\n", false, false},
        {"[a]\nx=1\n", {{"a", "y", "2"}, {"a", "z", "3"}}, "[a]\nx=1\nz=3\ny=2\n", true, true},
        // keys set twice, or out of their byte order: the last value counts
        {"[a]\n", {{"a", "x", "1"}, {"a", "x", "2"}}, "[a]\nx=2\n", true, true},
        {"[a]\n", {{"a", "x", "1"}, {"a", "x", "2"}}, "[a]\nx=1\n", false, false},
        {"[a]\nx=1\n", {{"a", "y", "2"}, {"a", "x", "5"}}, "[a]\nx=5\ny=2\n", true, true},
        {"[a]\n",
         {{"a", "y", "2"}, {"a", "x", "5"}, {"a", "y", "3"}},
         "[a]\ny=3\nx=5\n",
         true,
         true},
        {"[a]\nx=1\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=3\ny=2\n", false, true},  // unproven
        {"[a]\nx=1\n", {{"a", "y", "2"}}, "[a]\ny=2\nx=1\n", true, true},
        {"[a]\nx=1\n[b]\n", {{"a", "y", "2"}}, "[a]\nx=1\n[b]\ny=2\n", false, false},
        {"# c\n[a]\n", {{"a", "y", "2"}}, "y=2\n# c\n[a]\n", false, false},  // before a header
        {"# c\n[a]\n", {{"a", "y", "2"}}, "# c\n[a]\ny=2\n", true, true},
        // the header of a section with a new key twice, or gone
        {"[a]\nx=1\n[b]\n", {{"a", "y", "2"}}, "[a]\nx=1\n[b]\n[a]\ny=2\n", false, false},
        {"[a]\nx=1\n[b]\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\n[b]\n[a]\n", false, false},
        {"[a]\nx=1\n[b]\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\n", false, false},
        {"[a]\nx=1\n[b]\n",
         {{"c", "", ""}, {"a", "y", "2"}},
         "[a]\nx=1\n[b]\n[a]\ny=2\n",
         false,
         false},  // the count of new headers is right, but one is no new section's
        // lines dropped: only those that the load skips
        {"[a]\nx=1\n# c\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\n", true, true},
        {"[a]\n# y = 1\n\n", {{"a", "y", "2"}}, "[a]\ny = 2\n\n", true, true},  // uncommented
        {"[a]\nzz\n[b]\n", {{"a", "y", "2"}}, "[a]\ny=2\n[b]\n", true, true},
        {"[a]\nx=1\nz=3\n", {{"a", "y", "2"}}, "[a]\nx=1\ny=2\n", false, false},
        {"[a]\nz=3\nx=1\n", {{"a", "y", "2"}}, "[a]\ny=2\nx=1\n", false, false},
        {"[a]\n[b]\nx=1\n", {{"a", "y", "2"}}, "[a]\ny=2\nx=1\n", false, false},
        // new sections
        {"[a]\nx=1\n", {{"c", "", ""}}, "[a]\nx=1\n[c]\n", true, true},
        {"[a]\nx=1\n", {{"c", "y", "2"}}, "[a]\nx=1\n\n[c]\ny=2\n", true, true},
        {"[a]\nx=1\n", {{"c", "y", "2"}}, "[c]\ny=2\n[a]\nx=1\n", true, true},
        {"[a]\nx=1\n", {{"c", "y", "2"}}, "[a]\n[c]\nx=1\ny=2\n", false, false},  // x moved
        {"[a]\nx=1\n", {{"c", "", ""}}, "[a]\nx=1\n[c]\n[c]\n", false, false},
        {"[a]\nx=1\n", {{"c", "", ""}}, "[a]\nx=1\n[a]\n", false, false},
        {"[a]\nx=1\n", {{"c", "", ""}}, "[c]\n[a]\nx=1\n[a]\n", false, false},
        {"[a]\nx=1\n", {{"c", "", ""}}, "[a]\nx=1\n[ c]\n", false, false},
        {"[a]\nx=1\n", {{"c", "", ""}, {"d", "", ""}}, "[a]\nx=1\n[c]\n", false, false},
        {"[a]\nx=1\n", {{"c", "y", "2"}}, "[a]\nx=1\n[c]\n", false, false},
        {"[a]\nx=1\n", {{"c", "y", "2"}}, "[a]\nx=1\ny=2\n[c]\n", false, false},
    };
    for (const auto& [old, sets, text, proved, loads] : cases) {
        const std::string context =
            ::testing::PrintToString(old) + " -> " + ::testing::PrintToString(text);
        Edited edited(old, sets);
        EXPECT_EQ(provenByWalk(edited.changes, old, text), proved) << context;
        EXPECT_EQ(reloadDifference(edited.store, text).empty(), loads) << context;
    }
}

// A section said to be added that the old text has: its header again in the new text would fail
// the load, and the walk does not take the word of the changes for it.
TEST(OrvaconfReloadCheck, WalkTakesNoAddedSectionThatTheOldTextHas)
{
    StoreChanges changes;
    changes.addSection("a");
    EXPECT_FALSE(provenByWalk(changes, "[a]\nx=1\n", "[a]\nx=1\n[a]\n"));
    EXPECT_FALSE(provenByWalk(changes, "[b]\n[a]\n", "[a]\n[b]\n[a]\n"));
    EXPECT_TRUE(provenByWalk(changes, "[b]\n", "[b]\n[a]\n"));
}

// One random line of a small vocabulary, so that names, keys and values meet often: headers,
// entries (spaced, CR LF), comments, blank and skipped lines.
std::string randomLine(std::mt19937& random)
{
    static const char* const kLines[] = {
        "[a]",   "[b]",  "[c]", "[d]", "x=1", "x=2",   "y = 1", "y=2\r", "z=3",   " x =2",
        "# x=1", ";y=2", "",    "\r",  "zz",  "[a] #", "=1",    "[a]\r", "y=1\r",
    };
    return kLines[random() % (sizeof kLines / sizeof kLines[0])];
}

// A random text of up to lines lines, with or without its last line feed.
std::string randomText(std::mt19937& random, std::size_t lines)
{
    std::string text;
    for (std::size_t count = random() % (lines + 1); count > 0; --count)
        text += randomLine(random) + "\n";
    if (!text.empty() && random() % 4 == 0)
        text.pop_back();
    return text;
}

// The edited text changed once more at random: a line inserted, dropped or replaced, or the
// last line feed added or taken away; what the walk must not take for the edit.
std::string mutated(std::mt19937& random, std::string text)
{
    std::vector<std::size_t> starts{0};
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        starts.push_back(at + 1);
    const std::size_t at = starts[random() % starts.size()];
    const std::size_t end = text.find('\n', at);
    const std::size_t lineEnd = end == std::string::npos ? text.size() : end + 1;
    switch (random() % 4) {
        case 0:
            return text.insert(at, randomLine(random) + "\n");
        case 1:
            return text.erase(at, lineEnd - at);
        case 2:
            return text.replace(at, lineEnd - at, randomLine(random) + "\n");
        default:
            return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1)
                                                        : text + "\n";
    }
}

// Random old texts that load, random sets and new sections made to the text by the tool's own
// text edit, and, half of the time, one random change more: wherever the walk proves a text,
// the reload must agree; and the walk proves most of the tool's own texts.
TEST(OrvaconfReloadCheck, WalkNeverProvesWhatTheReloadRefutes)
{
    std::mt19937 random(20261226);
    static const char* const kSections[] = {"a", "b", "c", "d"};
    static const char* const kKeys[] = {"x", "y", "z", "w"};
    static const char* const kValues[] = {"1", "2", "3", ""};
    std::size_t proved = 0;
    std::size_t ownTexts = 0;
    std::size_t ownProved = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string old = randomText(random, 8);
        ConfParser loads;
        if (ORVAUtils::loadFromText(loads, old) == 0)
            continue;
        std::vector<Set> sets;
        for (std::size_t count = 1 + random() % 3; count > 0; --count) {
            const bool sectionOnly = random() % 5 == 0;
            sets.push_back({kSections[random() % 4], sectionOnly ? "" : kKeys[random() % 4],
                            sectionOnly ? "" : kValues[random() % 4]});
        }
        Edited edited(old, sets);
        orvaconf::ConfText model(old);
        for (const Set& set : sets) {
            if (set.key.empty())
                model.createSection(set.section);
            else
                model.setValue(set.section, set.key, set.value);
        }
        const bool own = random() % 2 == 0;
        const std::string text = own ? model.text() : mutated(random, model.text());
        const bool walked = provenByWalk(edited.changes, old, text);
        const std::string context =
            ::testing::PrintToString(old) + " -> " + ::testing::PrintToString(text);
        if (walked) {
            ASSERT_EQ(reloadDifference(edited.store, text), "") << context;
        }
        proved += walked ? 1 : 0;
        ownTexts += own ? 1 : 0;
        ownProved += own && walked ? 1 : 0;
    }
    EXPECT_GT(ownProved, ownTexts * 3 / 4);
    EXPECT_GT(proved, ownProved);  // some changed texts are proven too: they load as edited
}

}  // namespace
