// SPDX-License-Identifier: MIT
// orvaconf's edits write in the file's own style: a rewritten value keeps the rest of its
// line, new lines take the spacing around '=' and the line ending of the file, a new section
// is set off by a blank line where the file's sections are. Exact bytes after each edit.
#include "orvaconf_support.h"

#include <string>

namespace {

using namespace orvaconf_test;

class OrvaconfStyle : public OrvaconfTest {
protected:
    std::string text() const override { return ""; }
};

struct StyleCase {
    std::string name;
    std::string before;
    Args args;
    std::string after;
};

TEST_F(OrvaconfStyle, EditsWriteInTheFilesStyle)
{
    const StyleCase cases[] = {
        {"spaced value",
         "[a]\nport = 8443\n",
         {"set", "@", "a", "port", "9000"},
         "[a]\nport = 9000\n"},
        {"tight value", "[a]\nport=8443\n", {"set", "@", "a", "port", "9000"}, "[a]\nport=9000\n"},
        {"indentation and tabs",
         "[a]\n  port\t=  1\n",
         {"set", "@", "a", "port", "2"},
         "[a]\n  port\t=  2\n"},
        {"trailing blanks kept",
         "[a]\nname = box   \n",
         {"set", "@", "a", "name", "x"},
         "[a]\nname = x   \n"},
        {"empty value",
         "[a]\nx = \r\ny =\n",
         {"set", "@", "a", "x", "5", "a", "y", "6"},
         "[a]\nx = 5\r\ny =6\n"},
        {"CR LF value",
         "[a]\r\nport = 1\r\n",
         {"set", "@", "a", "port", "2"},
         "[a]\r\nport = 2\r\n"},
        {"CR LF new key",
         "[a]\r\nport = 1\r\n",
         {"set", "@", "a", "new", "3"},
         "[a]\r\nport = 1\r\nnew = 3\r\n"},
        {"CR LF new section",
         "[a]\r\nport = 1\r\n",
         {"set", "@", "b", "k", "v"},
         "[a]\r\nport = 1\r\n[b]\r\nk = v\r\n"},
        {"CR LF remove", "[a]\r\nx=1\r\ny=2\r\n", {"remove-key", "@", "a", "x"}, "[a]\r\ny=2\r\n"},
        {"LF file with one CR line",
         "[a]\nx=1\r\n",
         {"set", "@", "a", "y", "2"},
         "[a]\nx=1\r\ny=2\n"},
        {"the section's spacing first",
         "[a]\nx = 1\n[b]\ny=2\n",
         {"set", "@", "b", "n", "1"},
         "[a]\nx = 1\n[b]\ny=2\nn=1\n"},
        {"else the file's",
         "[a]\nx = 1\n[b]\n",
         {"set", "@", "b", "n", "1"},
         "[a]\nx = 1\n[b]\nn = 1\n"},
        {"else none", "[a]\n", {"set", "@", "a", "n", "1"}, "[a]\nn=1\n"},
        {"sections set off by blank lines",
         "[a]\nx=1\n\n[b]\ny=2\n",
         {"set", "@", "c", "z", "3", "d", "w", "4"},
         "[a]\nx=1\n\n[b]\ny=2\n\n[c]\nz=3\n\n[d]\nw=4\n"},
        {"sections not set off",
         "[a]\nx=1\n[b]\ny=2\n",
         {"set", "@", "c", "z", "3"},
         "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n"},
        {"a blank line already last",
         "[a]\n\n[b]\ny=2\n\n",
         {"set", "@", "c", "z", "3"},
         "[a]\n\n[b]\ny=2\n\n[c]\nz=3\n"},
        {"CR LF blank lines",
         "[a]\r\n\r\n[b]\r\n",
         {"set", "@", "c", "z", "3"},
         "[a]\r\n\r\n[b]\r\n\r\n[c]\r\nz=3\r\n"},
        {"no final line feed, value", "[a]\nx = 1", {"set", "@", "a", "x", "2"}, "[a]\nx = 2"},
        {"no final line feed, new key after the last entry",
         "[a]\nx = 1",
         {"set", "@", "a", "y", "2"},
         "[a]\nx = 1\ny = 2\n"},
        {"no final line feed, new section",
         "[a]\n\n[b]\ny=2",
         {"set", "@", "c", "z", "3"},
         "[a]\n\n[b]\ny=2\n\n[c]\nz=3\n"},
        {"CR LF, no final line feed",
         "[a]\r\nx = 1",
         {"set", "@", "a", "y", "2"},
         "[a]\r\nx = 1\r\ny = 2\r\n"},
        {"CR LF, only the last LF missing",
         "[a]\r\nx = 1\r",
         {"set", "@", "a", "y", "2"},
         "[a]\r\nx = 1\r\ny = 2\r\n"},
        {"a new file", "", {"set", "@", "a", "k", "v"}, "[a]\nk=v\n"},
    };
    for (const StyleCase& c : cases) {
        writeFile(file_, c.before);
        const std::string context = c.name + ": " + expectRun(c.args, 0, "");
        EXPECT_EQ(readFile(file_), c.after) << context;
    }
}

// The other file's entries are applied in one pass: repeated and new keys of one section,
// new sections, all in the file's style.
TEST_F(OrvaconfStyle, MergeAppliesEveryEntryInTheFilesStyle)
{
    const fs::path other = dir_ / "other.conf";
    writeFile(other, "[b]\nnew=1\ny=3\n[c]\nz=4\n[a]\n");
    writeFile(file_, "[a]\r\nx = 1\r\n\r\n[b]\r\ny = 2\r\n");
    expectRun({"merge", "@", other.string()}, 0, "");
    EXPECT_EQ(readFile(file_),
              "[a]\r\nx = 1\r\n\r\n[b]\r\ny = 3\r\nnew = 1\r\n\r\n[c]\r\nz = 4\r\n");
}

}  // namespace
