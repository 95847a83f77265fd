// SPDX-License-Identifier: MIT
// The runner's description of a program: arguments, command line, copies, object size.
#include <orvautils/ProcessRunner.h>

#include <gtest/gtest.h>

using ORVAUtils::ProcessRunner;

TEST(ProcessDescription, ArgumentListEndsAtTheFirstNull)
{
    // The null ends the list even with arguments after it, so "b" never reaches the text.
    ProcessRunner runner("/bin/echo", "echo", "a", nullptr, "b");
    EXPECT_EQ(runner.toString(), "echo a");

    ProcessRunner empty("/bin/echo", (const char*)nullptr, "ignored");
    EXPECT_EQ(empty.toString(), "");

    ProcessRunner nine("/bin/echo", "1", "2", "3", "4", "5", "6", "7", "8", "9");
    EXPECT_EQ(nine.toString(), "1 2 3 4 5 6 7 8 9");
}

TEST(ProcessDescription, ArrayConstructorTakesEveryEntry)
{
    const char* argv[] = {"sh", "-c", "exit 0", "x y", nullptr};
    ProcessRunner runner("/bin/sh", argv);
    EXPECT_EQ(runner.toString(), "sh -c exit 0 x y");

    // A terminator in first place is valid input and means no arguments at all.
    const char* none[] = {nullptr};
    ProcessRunner empty("/bin/sh", none);
    EXPECT_EQ(empty.toString(), "");
}

TEST(ProcessDescription, AddArgumentsAppendsInCallOrder)
{
    ProcessRunner runner("/bin/echo", "echo");
    runner.addArguments();
    runner.addArguments((const char*)nullptr, "ignored");
    EXPECT_EQ(runner.toString(), "echo");
    // A null ends only the call it is passed to: after the leading null above, this call still
    // appends.
    runner.addArguments("a", "b");
    runner.addArguments("c", nullptr, "ignored");
    EXPECT_EQ(runner.toString(), "echo a b c");
}

TEST(ProcessDescription, CommandLineJoinsUnquoted)
{
    // One space goes between neighbours even when one is empty, so "a", "", "b" gives two spaces
    // in a row.
    EXPECT_EQ(ProcessRunner("/x", "a", "", "b").toString(), "a  b");
    EXPECT_EQ(ProcessRunner("/x", "single").toString(), "single");
    EXPECT_EQ(ProcessRunner("/x", "a", "b c", "'q\"", "\n\x80").toString(), "a b c 'q\" \n\x80");
    EXPECT_EQ(ProcessRunner("/x", "").toString(), "");
    // Two empty arguments leave just their separator, while a single one above reads the same as
    // no arguments.
    EXPECT_EQ(ProcessRunner("/x", "", "").toString(), " ");
}

TEST(ProcessDescription, CopiesAreIndependent)
{
    ProcessRunner source("/bin/echo", "echo", "a");
    ProcessRunner copy(source);
    copy.addArguments("copy");
    // Both objects change after the copy, so argument storage shared between them would show in
    // either text.
    source.addArguments("source");
    EXPECT_EQ(copy.toString(), "echo a copy");
    EXPECT_EQ(source.toString(), "echo a source");

    // The target starts with arguments of its own, which assignment must replace, not extend.
    ProcessRunner assigned("/bin/true", "true", "old");
    assigned = source;
    assigned.addArguments("assigned");
    EXPECT_EQ(assigned.toString(), "echo a source assigned");
    EXPECT_EQ(source.toString(), "echo a source");

    // Self-assignment through an alias: releasing the old arguments before copying them would lose
    // the text.
    ProcessRunner& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.toString(), "echo a source assigned");
}

TEST(ProcessDescription, FreshObjectHasNoCapturedText)
{
    ProcessRunner runner("/bin/true");
    EXPECT_EQ(runner.getCapturedOutput(), "");
    EXPECT_EQ(runner.getCapturedOutputErr(), "");
}

TEST(ProcessDescription, HoldsOnlyOnePointer)
{
    // A data member added beside the pointer would change the object's size and fail here.
    EXPECT_EQ(sizeof(ProcessRunner), sizeof(void*));
}
