// SPDX-License-Identifier: MIT
// The reload check that stands between an edited text and the file: a text that no longer
// loads, and one that differs from the edited store in a value only, are both caught.
#include "reload_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
