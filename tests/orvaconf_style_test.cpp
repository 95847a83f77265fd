// SPDX-License-Identifier: MIT
// orvaconf's edits write in the file's own style: a rewritten value keeps the rest of its
// line, new lines take the spacing around '=' and the line ending of the file, a new section
// is set off by a blank line where the file's sections are. Exact bytes after each edit.
#include "orvaconf_support.h"

#include <string>

namespace {

using namespace orvaconf_test;

struct StyleCase {
    std::string name;
    std::string before;
    Args args;
    std::string after;
};

class OrvaconfStyle : public OrvaconfTest {
protected:
    std::string text() const override { return ""; }

    // Runs each case's edit, with options added, on its text; expects exactly its result.
    template <std::size_t N>
    void expectEdits(const StyleCase (&cases)[N], const Args& options = {})
    {
        for (const StyleCase& c : cases) {
            writeFile(file_, c.before);
            Args args = c.args;
            args.insert(args.end(), options.begin(), options.end());
            const std::string context = c.name + ": " + expectRun(args, 0, "");
            EXPECT_EQ(readFile(file_), c.after) << context;
        }
    }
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
        // A tab after '=' is spacing that a set keeps, an emptied value included.
        {"tab after '=', emptied",
         "[a]\nkey =\tvalue\nz=1\n",
         {"set", "@", "a", "key", ""},
         "[a]\nkey =\t\nz=1\n"},
        {"tab after '=', set again",
         "[a]\nkey =\t\n",
         {"set", "@", "a", "key", "value"},
         "[a]\nkey =\tvalue\n"},
        {"tab only after '='", "[a]\nkey=\t\n", {"set", "@", "a", "key", "v"}, "[a]\nkey=\tv\n"},
        {"tab only after '=', CR LF",
         "[a]\r\nkey=\t\r\n",
         {"set", "@", "a", "key", "v", "a", "new", ""},
         "[a]\r\nkey=\tv\r\nnew=\t\r\n"},
        {"tab after '=', emptied, no final line feed",
         "[a]\nkey=\tv",
         {"set", "@", "a", "key", "\t"},
         "[a]\nkey=\t"},
        {"new key after an emptied tab line",
         "[a]\nkey =\tvalue\n",
         {"set", "@", "a", "key", "", "a", "n", "1"},
         "[a]\nkey =\t\nn =\t1\n"},
    };
    expectEdits(cases);
}

// With --uncomment a key that its section lacks takes the section's first comment line that
// reads as an entry of it once the comment mark and the blanks after it are gone; that line
// keeps the rest of its spacing and its line ending, as an entry line rewritten does.
TEST_F(OrvaconfStyle, UncommentTakesTheSectionsFirstCommentedOutLineOfTheKey)
{
    const std::string nul(1, '\0');
    const StyleCase cases[] = {
        {"semicolon", "[a]\n;k=1\n", {"set", "@", "a", "k", "5"}, "[a]\nk=5\n"},
        {"hash and blanks",
         "[a]\n# k = 1\nx=2\n",
         {"set", "@", "a", "k", "5"},
         "[a]\nk = 5\nx=2\n"},
        {"indented, tabs, trailing blanks",
         "[a]\n  ;\tk =\t1  \n",
         {"set", "@", "a", "k", "5"},
         "[a]\n  k =\t5  \n"},
        {"nothing after '='", "[a]\n;k=\t\n", {"set", "@", "a", "k", "5"}, "[a]\nk=\t5\n"},
        {"set empty", "[a]\n# k = 1\n", {"set", "@", "a", "k", ""}, "[a]\nk = \n"},
        {"in another section: not taken",
         "[a]\nx=1\n[b]\n#k=1\n",
         {"set", "@", "a", "k", "5"},
         "[a]\nx=1\nk=5\n[b]\n#k=1\n"},
        {"before the first header: not taken",
         "#k=1\n[a]\n",
         {"set", "@", "a", "k", "5"},
         "#k=1\n[a]\nk=5\n"},
        {"another key: not taken",
         "[a]\n;k2=1\n; k 2=1\n",
         {"set", "@", "a", "k", "5"},
         "[a]\nk=5\n;k2=1\n; k 2=1\n"},
        {"no entry once uncommented: not taken",
         "[a]\n## k=1\n# k\n;[k=1]\n",
         {"set", "@", "a", "k", "5"},
         "[a]\nk=5\n## k=1\n# k\n;[k=1]\n"},
        {"two commented lines: the first",
         "[a]\n# k=1\n# k=2\n",
         {"set", "@", "a", "k", "5"},
         "[a]\nk=5\n# k=2\n"},
        {"an active line: it is changed",
         "[a]\n# k=0\nk=1\n# k=2\n",
         {"set", "@", "a", "k", "5"},
         "[a]\n# k=0\nk=5\n# k=2\n"},
        {"CR LF",
         "[a]\r\n# k = 1\r\nx=2\r\n",
         {"set", "@", "a", "k", "5", "a", "y", "6"},
         "[a]\r\nk = 5\r\nx=2\r\ny=6\r\n"},
        {"last line without line feed", "[a]\n;k=1", {"set", "@", "a", "k", "5"}, "[a]\nk=5"},
        {"a NUL in the line",
         "[a]\n;k=1" + nul + "x\n",
         {"set", "@", "a", "k", "5"},
         "[a]\nk=5" + nul + "x\n"},
        {"several keys and sections",
         "[a]\n;x=1\n[b]\n#y = 2\n",
         {"set", "@", "a", "x", "5", "b", "y", "6", "b", "x", "7"},
         "[a]\nx=5\n[b]\ny = 6\nx = 7\n"},
    };
    expectEdits(cases, {"--uncomment"});

    // Without the option the comment stays and the key is added; merge takes it too.
    writeFile(file_, "[a]\nx=1\n;k=1\n");
    expectRun({"set", "@", "a", "k", "5"}, 0, "");
    EXPECT_EQ(readFile(file_), "[a]\nx=1\nk=5\n;k=1\n");
    const fs::path other = dir_ / "other.conf";
    writeFile(other, "[a]\nk=5\nj=6\n");
    writeFile(file_, "[a]\n# j = 1\n;k=1\n");
    expectRun({"merge", "@", other.string(), "--uncomment"}, 0, "");
    EXPECT_EQ(readFile(file_), "[a]\nj = 6\nk=5\n");

    // A line that would read back as a header is refused as without the option; the option
    // is one of set and merge only.
    writeFile(file_, "[a]\n;[x=1\n");
    EXPECT_EQ(run({"set", "@", "a", "[x", "y]", "--uncomment"}).status, 2);
    EXPECT_EQ(run({"remove-key", "@", "a", "[x", "--uncomment"}).status, 64);
    EXPECT_EQ(readFile(file_), "[a]\n;[x=1\n");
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
