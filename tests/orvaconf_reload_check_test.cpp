// SPDX-License-Identifier: MIT
// The reload check that stands between an edited text and the file: a text that no longer
// loads, and one that differs from the edited store in a value only, are both caught; and the
// proof that lets a value-only edit skip it holds only where the reload would agree.
#include "conf/load_text.h"
#include "reload_check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using orvaconf::ChangedValues;
using orvaconf::onlyValuesRewritten;
using orvaconf::reloadDifference;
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

// Each case: the old text, the values set (section a unless named), the edited text, and
// whether the text provably loads to the edited store without loading it.
TEST(OrvaconfReloadCheck, ValueOnlyProofHoldsOnlyWhereTheReloadAgrees)
{
    const std::string nul(1, '\0');
    const struct {
        std::string old;
        std::vector<std::pair<std::string, std::string>> sets;  // key (or "section.key"), value
        std::string text;
        bool proved;
    } cases[] = {
        {"[a]\nx=1\ny=2\n", {{"x", "5"}}, "[a]\nx=5\ny=2\n", true},
        {"[a]\r\n  x = 1\r\n", {{"x", "5"}}, "[a]\r\n  x = 5\r\n", true},
        {"[a]\nx=1" + nul + "t\n", {{"x", "5"}}, "[a]\nx=5" + nul + "t\n", true},
        {"[a]\nx=1\ny=2", {{"x", "5"}, {"y", "6"}}, "[a]\nx=5\ny=6", true},
        {"[a]\nx=1\nx=2\n", {{"x", "5"}}, "[a]\nx=5\nx=2\n", false},  // not the line kept
        {"[a]\nx=1\n[b]\nx=2\n", {{"x", "5"}}, "[a]\nx=5\n[b]\nx=2\n", true},
        {"[a]\n[x=1\n", {{"[x", "y]"}}, "[a]\n[x=y]\n", false},  // reads as a header
        {"[a]\nx=1\n", {{"x", "5"}}, "[a]\nx=6\n", false},
        {"[a]\nx=1\n", {{"x", "5"}}, "[a]\nX=5\n", false},
        {"[a]\nx=1\n", {{"x", "5"}}, "[a]\nx=5\nz=1\n", false},
        {"[a]\nx=1\ny=2\n", {{"x", "5"}, {"y", "6"}}, "[a]\nx=5\ny=2\n", false},
        {"[a]\n#x=1\nx=1\n", {{"x", "5"}}, "[a]\nx=5\nx=1\n", false},
        {"[a]\nx=1\n[b]\nx=1\n", {{"x", "5"}}, "[a]\nx=1\n[b]\nx=5\n", false},
        {"[a]\nx=1\n", {{"x", "5"}}, "[a]\nx=5\n[b]\n", false},
    };
    for (const auto& [old, sets, text, proved] : cases) {
        const std::string context =
            ::testing::PrintToString(old) + " -> " + ::testing::PrintToString(text);
        ConfParser edited;
        ASSERT_NE(ORVAUtils::loadFromText(edited, old), 0) << context;
        ChangedValues changed;
        for (const auto& [key, value] : sets) {
            edited.setValue("a", key, value, true);
            changed.emplace("a", key);
        }
        EXPECT_EQ(onlyValuesRewritten(edited, changed, old, text), proved) << context;
        if (proved)
            EXPECT_EQ(reloadDifference(edited, text), "") << context;
        else
            EXPECT_NE(reloadDifference(edited, text), "") << context;
    }
}

}  // namespace
