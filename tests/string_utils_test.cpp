// SPDX-License-Identifier: MIT
// The string and path helpers.
#include <orvautils/StringUtils.h>

#include <gtest/gtest.h>

using ORVAUtils::StringExplode;
using Pieces = std::vector<std::string>;

// Vertical tab and form feed stay, although isspace accepts them. The last case passes explicit
// lengths because a bare literal would end at its NUL: five bytes go in, and three come out with
// the NUL kept.
TEST(StringUtilsTrim, StripsOnlyTheFourTrimBytes)
{
    EXPECT_EQ(ORVAUtils::TrimString(""), "");
    EXPECT_EQ(ORVAUtils::TrimString(" \t\r\n "), "");
    EXPECT_EQ(ORVAUtils::TrimString("  a \t b\r\n"), "a \t b");
    EXPECT_EQ(ORVAUtils::TrimString("\va\f"), "\va\f");
    EXPECT_EQ(ORVAUtils::TrimString(std::string(" a\0b ", 5)), std::string("a\0b", 3));
}

// Matching goes left to right and drops empty pieces: in "a:::b" the first two colons are the
// delimiter, leaving ":b". An empty delimiter yields the whole text as one piece, or none for
// empty text.
TEST(StringUtilsExplode, SplitsOnTheWholeDelimiter)
{
    struct Case {
        std::string text;
        const char* delimiter;
        Pieces expected;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {",a", ",", {"a"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {"a::b", "::", {"a", "b"}},
        {"a:::b", "::", {"a", ":b"}},
        {" a , b ", ",", {" a ", " b "}},
        {"abc", "", {"abc"}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        // The stale entry shows that old contents are replaced, even when the result is empty.
        Pieces pieces{"stale"};
        EXPECT_EQ(StringExplode(pieces, c.text, c.delimiter), 1) << c.text;
        EXPECT_EQ(pieces, c.expected)
            << "text '" << c.text << "' delimiter '" << c.delimiter << "'";
    }
}

// Unlike an empty delimiter, which returns 1, a null one returns 0.
TEST(StringUtilsExplode, NullDelimiterLeavesPiecesAlone)
{
    Pieces pieces{"keep", "these"};
    EXPECT_EQ(StringExplode(pieces, "a,b", nullptr), 0);
    EXPECT_EQ(pieces, (Pieces{"keep", "these"}));
}

// Trailing slashes are ignored, yet a leading pair survives: "//a//b//" splits into "//a" and "b".
TEST(StringUtilsPaths, FollowPosixDirnameAndBasename)
{
    struct Case {
        std::string path, dir, base;
    };
    const Case cases[] = {
        {"/usr/lib", "/usr", "lib"},
        {"/usr/", "/", "usr"},
        {"usr", ".", "usr"},
        {"a/", ".", "a"},
        {"/", "/", "/"},
        {".", ".", "."},
        {"..", ".", ".."},
        {"", ".", "."},
        {"//a//b//", "//a", "b"},
    };
    for (const Case& c : cases) {
        // POSIX lets dirname and basename modify their argument, so the copy checks that the
        // caller's string is untouched.
        const std::string before = c.path;
        EXPECT_EQ(ORVAUtils::GetPathDirName(c.path), c.dir) << c.path;
        EXPECT_EQ(ORVAUtils::GetPathBaseName(c.path), c.base) << c.path;
        EXPECT_EQ(c.path, before);
    }
}

TEST(StringUtilsPaths, StopAtTheFirstNulByte)
{
    // Four bytes, the NUL and six more make 11; the ".txt" lies past the NUL, hence the empty
    // extension.
    const std::string path("/a/b\0/c.txt", 11);
    EXPECT_EQ(ORVAUtils::GetPathDirName(path), "/a");
    EXPECT_EQ(ORVAUtils::GetPathBaseName(path), "b");
    EXPECT_EQ(ORVAUtils::GetPathExt(path), "");
}

// Slashes don't end the search, so "dir.d/file" gives "d/file".
TEST(StringUtilsPaths, ExtensionIsTextAfterTheLastDotAnywhere)
{
    const std::pair<std::string, std::string> cases[] = {
        {"archive.tar.gz", "gz"},
        {".profile", "profile"},
        {"name.", ""},
        {"name", ""},
        {"dir.d/file", "d/file"},
        {"", ""},
    };
    for (const auto& [path, ext] : cases)
        EXPECT_EQ(ORVAUtils::GetPathExt(path), ext) << path;
}
