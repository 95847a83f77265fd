// SPDX-License-Identifier: MIT
// Runs the orvaconf program as a script would and checks its output, files and exit status.
#include "orvaconf_support.h"
#include "test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace orvaconf_test;

// Runs the built program on command lines and compares its exit status, its output and the file
// left behind with literal text. Tests on the Orvaconf fixture start from this text, which SetUp
// writes to file_, and write "@" where the path belongs; run() puts it in and forks the program.
// expectRun() also demands an empty standard error, so cases that expect a message use run() or
// orvaconf() and compare the text themselves. Many expected strings follow from these entries,
// such as the section names that differ only in case, so a change here means going through the
// tables below.
const char kFixture[] =
    "# service settings\n"
    "[net]\n"
    "port = 8080\n"
    "name=box\n"
    "hosts = a, b,,c\n"
    "empty=\n"
    "count = 12abc\n"
    "big = 99999999999\n"
    "[app]\n"
    "[Net]\n"
    "x=1\n";

// kFixture as saveFile writes it.
const char kFixtureSaved[] =
    "[Net]\nx=1\n[app]\n[net]\nbig=99999999999\ncount=12abc\nempty=\nhosts=a, b,,c\nname=box\n"
    "port=8080\n";

class Orvaconf : public OrvaconfTest {
protected:
    // SetUp calls this for a new fixture object before each test, so edits made by one test do not
    // reach the next. Within a test they do last, which is why loops over edits write kFixture
    // back themselves.
    std::string text() const override { return kFixture; }
};

// A status of 1 with no output means not found. Numbers are read from the leading digits, so 12abc
// gives 12, box gives 0 and 99999999999 stops at 2147483647. A key that is present but empty still
// counts as found: get-int prints 0 for it, not the default 7.
TEST_F(Orvaconf, ReadCommandsPrintWhatTheLibraryAnswers)
{
    // For the list "a, b,,c" the default delimiters yield a, b and c. With "," alone the space
    // stays in " b" and the empty piece between the two commas is dropped; with an empty delimiter
    // set the whole value is one item.
    const Case cases[] = {
        {{"get", "@", "net", "port"}, 0, "8080\n"},
        {{"get", "@", "net", "empty"}, 0, "\n"},
        {{"get", "@", "net", "missing"}, 1, ""},
        {{"get", "@", "missing", "port"}, 1, ""},
        {{"get", "@", "NET", "port"}, 1, ""},
        {{"get", "@", "net", "missing", "--default", "80"}, 0, "80\n"},
        {{"get", "@", "net", "missing", "--default="}, 0, "\n"},
        {{"get", "@", "net", "port", "--default=80"}, 0, "8080\n"},
        {{"get", "--", "@", "net", "port"}, 0, "8080\n"},
        {{"get-int", "@", "net", "port"}, 0, "8080\n"},
        {{"get-int", "@", "net", "count"}, 0, "12\n"},
        {{"get-int", "@", "net", "big"}, 0, "2147483647\n"},
        {{"get-int", "@", "net", "name"}, 0, "0\n"},
        {{"get-int", "@", "net", "empty", "--default", "7"}, 0, "0\n"},
        {{"get-int", "@", "net", "missing", "--default", "-5"}, 0, "-5\n"},
        {{"get-int", "@", "net", "missing"}, 1, ""},
        {{"get-list", "@", "net", "hosts"}, 0, "a\nb\nc\n"},
        {{"get-list", "@", "net", "hosts", "--delimiters", ","}, 0, "a\n b\nc\n"},
        {{"get-list", "@", "net", "hosts", "--delimiters="}, 0, "a, b,,c\n"},
        {{"get-list", "@", "net", "empty"}, 0, ""},
        {{"get-list", "@", "net", "missing"}, 1, ""},
        {{"sections", "@"}, 0, "Net\napp\nnet\n"},
        {{"keys", "@", "net"}, 0, "big\ncount\nempty\nhosts\nname\nport\n"},
        {{"keys", "@", "app"}, 0, ""},
        {{"keys", "@", "missing"}, 1, ""},
        {{"dump", "@"}, 0, kFixtureSaved},
    };
    for (const Case& c : cases)
        expectRun(c.args, c.status, c.out);
    // Checked once after the loop, since no case above may write. A failure here therefore does
    // not tell which command did it.
    EXPECT_EQ(readFile(file_), kFixture) << "a read command changed the file";
}

TEST_F(Orvaconf, MissingFileIsNotFoundForReadCommands)
{
    // SetUp has already created the file, so it has to go before the cases can see it missing.
    fs::remove(file_);
    // A read says so, unless it has a default to give; an edit that finds nothing to remove
    // is silent.
    const std::string said = "orvaconf: " + file_.string() + ": No such file or directory\n";
    // Case has no field for standard error, and the message is the point here: status 1 comes both
    // with it (get) and without it (exists, remove-section).
    struct MissingCase {
        Args args;
        int status;
        std::string out;
        std::string err;
    };
    // check is the odd one out with status 2, where the other reads give 1. --quiet on dump does
    // not silence the message.
    const MissingCase cases[] = {
        {{"get", "@", "net", "port"}, 1, "", said},
        {{"get", "@", "net", "port", "--default", "80"}, 0, "80\n", ""},
        {{"get-int", "@", "net", "port"}, 1, "", said},
        {{"get-int", "@", "net", "port", "--default", "80"}, 0, "80\n", ""},
        {{"get-bool", "@", "net", "on", "--default", "no"}, 0, "false\n", ""},
        {{"get-list", "@", "net", "hosts"}, 1, "", said},
        {{"exists", "@", "net"}, 1, "", ""},  // silent, as test -e is
        {{"exists", "@", "net", "port"}, 1, "", ""},
        {{"sections", "@"}, 1, "", said},
        {{"keys", "@", "net"}, 1, "", said},
        {{"dump", "@"}, 1, "", said},
        {{"dump", "@", "--quiet"}, 1, "", said},
        {{"check", "@"}, 2, "", said},
        {{"remove-section", "@", "net"}, 1, "", ""},
        {{"empty-section", "@", "net"}, 1, "", ""},
    };
    for (const MissingCase& c : cases) {
        const Outcome outcome = run(c.args);
        const std::string context = ::testing::PrintToString(c.args);
        EXPECT_EQ(outcome.status, c.status) << context;
        EXPECT_EQ(outcome.out, c.out) << context;
        EXPECT_EQ(outcome.err, c.err) << context;
        // Tested inside the loop so that the command that created the file is named, and because a
        // file left by one case would change what the later ones find.
        EXPECT_FALSE(fs::exists(file_)) << context << " created the file";
    }
}

TEST_F(Orvaconf, CanonicalEditsSaveTheStoreOrLeaveTheFileAlone)
{
    // In this table out is the text expected in the file afterwards; standard output must be empty
    // for every row. An edit that changes nothing, such as setting port to the 8080 it already
    // has, leaves kFixture with its comment and spacing instead of the sorted form in
    // kFixtureSaved.
    const Case cases[] = {
        {{"set", "@", "net", "port", "9090"},
         0,
         "[Net]\nx=1\n[app]\n[net]\nbig=99999999999\ncount=12abc\nempty=\nhosts=a, b,,c\n"
         "name=box\nport=9090\n"},
        {{"set", "@", "app", "mode", "-5"},
         0,
         "[Net]\nx=1\n[app]\nmode=-5\n[net]\nbig=99999999999\ncount=12abc\nempty=\n"
         "hosts=a, b,,c\nname=box\nport=8080\n"},
        {{"set", "@", "new", "k", "--", "--v"}, 0, std::string(kFixtureSaved) + "[new]\nk=--v\n"},
        {{"set", "@", "net", "port", "8080"}, 0, kFixture},
        {{"remove-section", "@", "net"}, 0, "[Net]\nx=1\n[app]\n"},
        {{"remove-section", "@", "missing"}, 1, kFixture},
        {{"empty-section", "@", "net"}, 0, "[Net]\nx=1\n[app]\n[net]\n"},
        {{"empty-section", "@", "app"}, 0, kFixture},
        {{"empty-section", "@", "missing"}, 1, kFixture},
    };
    for (const Case& c : cases) {
        // Each case needs the original layout again, or the rows that expect an untouched kFixture
        // would meet the file saved by the row before.
        writeFile(file_, kFixture);
        Args args = c.args;
        // Index 2 is the place right after the command and "@". Appended at the end, the word
        // would come after the "--" in the row for section new, where it could no longer be an
        // option.
        args.insert(args.begin() + 2, "--canonical");
        const std::string context = expectRun(args, c.status, "");
        EXPECT_EQ(readFile(file_), c.out) << context;
    }
}

TEST_F(Orvaconf, SetCreatesAMissingFile)
{
    // Removes the file that SetUp made, so that set starts without one and the result holds
    // nothing but the new entry.
    fs::remove(file_);
    const Outcome outcome = run({"set", "@", "net", "port", "80"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(readFile(file_), "[net]\nport=80\n");
    EXPECT_EQ(run({"get", "@", "net", "port"}).out, "80\n");
}

// A name or value that the library's writer would refuse is refused in its words, naming the
// section and key the command gave, before any text is made, in either edit mode.
TEST_F(Orvaconf, RefusedValueExitsTwoAndKeepsTheFile)
{
    // place is what the message must name. The last row has a good first triple and a bad second
    // one: the message names app and x, and port must not become 1 either, since the file is
    // compared whole. The row with "[x" and "y]" is refused because the two together make the line
    // "[x=y]", which has the brackets of a header.
    const struct {
        Args args;
        std::string place;
        std::string problem;
    } cases[] = {
        {{"set", "@", "net", "port", "80\n[evil]"},
         "section 'net' key 'port'",
         "the value holds a line feed or NUL byte"},
        {{"set", "@", "net", "a=b", "1"}, "section 'net' key 'a=b'", "the key holds '='"},
        {{"set", "@", "net", "#k", "1"},
         "section 'net' key '#k'",
         "the key begins with a comment character"},
        {{"set", "@", "net", " k", "1"},
         "section 'net' key ' k'",
         "the key begins or ends with a space, tab, CR or LF"},
        {{"set", "@", "net", "", "1"}, "section 'net' key ''", "the key is empty"},
        {{"set", "@", "", "k", "1"}, "section ''", "the section name is empty"},
        {{"set", "@", "net", "[x", "y]"},
         "section 'net' key '[x'",
         "the line would read as a section header"},
        {{"set", "@", "net", "port", "1", "app", "x", "a\n[listener]"},
         "section 'app' key 'x'",
         "the value holds a line feed or NUL byte"},
    };
    for (const auto& [args, place, problem] : cases) {
        // Both modes must give the same message. Appending the option works because these rows
        // hold complete triples and no "--", so the extra word stands where an option may stand.
        for (const bool canonical : {false, true}) {
            Args edit = args;
            if (canonical)
                edit.push_back("--canonical");
            const std::string context = ::testing::PrintToString(edit);
            const Outcome outcome = run(edit);
            EXPECT_EQ(outcome.status, 2) << context;
            EXPECT_EQ(outcome.err, "orvaconf: cannot edit " + file_.string() + ": " + place + ": " +
                                       problem + "; nothing written\n")
                << context;
            EXPECT_EQ(readFile(file_), kFixture) << context;
        }
    }
}

TEST_F(Orvaconf, LoadFailuresExitTwoWithTheReason)
{
    const fs::path directory = dir_ / "conf.d";
    fs::create_directory(directory);
    const fs::path early = dir_ / "early.conf";
    writeFile(early, "k=1\n[net]\n");
    const fs::path twice = dir_ / "twice.conf";
    writeFile(twice, "[a]\n[a]\n");
    struct Failure {
        fs::path file;
        std::string err;
    };
    const Failure failures[] = {
        {directory, "orvaconf: cannot load " + directory.string() + ": Is a directory\n"},
        {early, "loadFromFile: current section name is empty\norvaconf: " + early.string() +
                    " line 1: an entry before the first section header\n"},
        {twice, "loadFromFile: section name a duplicated\norvaconf: " + twice.string() +
                    " line 2: section [a] again (first at line 1)\n"},
    };
    for (const Failure& failure : failures) {
        // The directory has no text to read, so the comparison before and after is limited to
        // regular files.
        const std::string before = fs::is_regular_file(failure.file) ? readFile(failure.file) : "";
        // The --default in the get case must not hide the failure: a missing file falls back to
        // the default with status 0, but a file that cannot be loaded gives 2 and prints nothing.
        for (const Args& args : {Args{"get", "@", "net", "k", "--default", "x"}, Args{"dump", "@"},
                                 Args{"set", "@", "net", "k", "v"}}) {
            // run() would put file_ in place of "@", so the path is filled in here and orvaconf()
            // is called directly.
            const Outcome outcome = orvaconf(withFile(args, failure.file));
            const std::string context = ::testing::PrintToString(withFile(args, failure.file));
            EXPECT_EQ(outcome.status, 2) << context;
            EXPECT_EQ(outcome.out, "") << context;
            EXPECT_EQ(outcome.err, failure.err) << context;
        }
        if (fs::is_regular_file(failure.file)) {
            EXPECT_EQ(readFile(failure.file), before) << failure.file;
        }
    }
}

using OrvaconfNeedsRoot = Orvaconf;

// The fixture class is the same as Orvaconf; the alias gives these tests a suite name of their
// own, by which a filter can select or leave out those that need root.
TEST_F(OrvaconfNeedsRoot, UnreadableFileExitsTwo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the tool as root that cannot bypass file modes";
    // Leaves mode 0200, so even the owner has no read permission. Root would read the file
    // regardless, which is why the child gives up that right through withoutFileAccessOverride
    // before it executes the program.
    fs::permissions(file_, fs::perms::owner_write);
    RunOptions bound;
    bound.withoutFileAccessOverride = true;
    const Outcome outcome = run({"get", "@", "net", "port"}, bound);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "orvaconf: cannot load " + file_.string() + ": Permission denied\n");
}

TEST_F(Orvaconf, UsageErrorsExitSixtyFourWithAHint)
{
    // The bad defaults for get-int are a word, a number too large for an int and a number after a
    // space. In the two set rows that end in "--", that word ends the options and does not count
    // as a value, so a triple stays incomplete.
    const Args cases[] = {
        {},
        {"frobnicate", "@"},
        {"get", "@", "net"},
        {"get", "@", "net", "port", "extra"},
        {"get", "@", "net", "port", "--bogus"},
        {"get", "@", "net", "port", "--default"},
        {"get", "@", "net", "port", "--default", "a", "--default", "b"},
        {"get-list", "@", "net", "hosts", "--default", "x"},
        {"get-int", "@", "net", "port", "--default", "ten"},
        {"get-int", "@", "net", "port", "--default", "99999999999"},
        {"get-int", "@", "net", "port", "--default", " 5"},
        {"set", "@", "net", "port"},
        {"set", "@", "net", "port", "1", "--value"},
        {"set", "@", "net", "port", "--"},
        {"set", "@", "net", "port", "1", "net", "port", "--"},
        {"dump"},
        {"--Help"},
    };
    for (const Args& args : cases) {
        const Outcome outcome = run(args);
        const std::string context = ::testing::PrintToString(args);
        EXPECT_EQ(outcome.status, 64) << context;
        EXPECT_EQ(outcome.out, "") << context;
        // Starting the search at size - 2 passes over the final line feed and finds the one before
        // the last line. In "a\nb\n", of size 4, it starts at index 2 and finds index 1, so the
        // last line begins at 2. With a single line there is no such line feed, and the assertion
        // below stops before npos is used as a position.
        const std::size_t lastLine = outcome.err.rfind('\n', outcome.err.size() - 2);
        ASSERT_NE(lastLine, std::string::npos) << context << ": " << outcome.err;
        EXPECT_EQ(outcome.err.compare(lastLine + 1, 15, "usage: orvaconf"), 0)
            << context << ": " << outcome.err;
        EXPECT_EQ(readFile(file_), kFixture) << context;
    }
}

TEST(OrvaconfInfo, HelpListsEveryCommandAndVersionNamesToolAndLibrary)
{
    const Outcome help = orvaconf({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The line feed and two spaces in front and " FILE" behind tie the match to a whole command
    // name, so the entry for get-int cannot pass for get.
    for (const char* command :
         {"get", "get-int", "get-bool", "get-list", "exists", "sections", "keys", "dump", "check",
          "set", "merge", "create-section", "remove-key", "remove-section", "empty-section"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " FILE"), std::string::npos)
            << command;
    const Outcome shortHelp = orvaconf({"-h"});
    EXPECT_EQ(shortHelp.status, 0);
    EXPECT_EQ(shortHelp.out, help.out);
    const Outcome version = orvaconf({"--version"});
    EXPECT_EQ(version.status, 0);
    // ORVAUTILS_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "orvaconf 1.1.0 (liborvautils " ORVAUTILS_VERSION ")\n");
}

// Every line of --help fits an 80-column terminal; a usage error without a command ends in the
// one usage hint.
TEST(OrvaconfInfo, HelpLinesFitEightyColumnsAndTheHintIsOneLine)
{
    const Outcome help = orvaconf({"--help"});
    ASSERT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    // getline drops the line feed, so size() is the width of the line itself and exactly 80 still
    // passes.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80U) << line;
    const std::string hint = "usage: orvaconf COMMAND FILE [ARGUMENT...]  (see orvaconf --help)\n";
    EXPECT_EQ(orvaconf({}).err, "orvaconf: no command given\n" + hint);
    // No FILE is given, yet the complaint is about the command: an unknown command is reported
    // ahead of the missing argument. --list-options answers with the same text.
    EXPECT_EQ(orvaconf({"frobnicate"}).err, "orvaconf: unknown command 'frobnicate'\n" + hint);
    EXPECT_EQ(orvaconf({"--list-options", "frobnicate"}).err,
              "orvaconf: unknown command 'frobnicate'\n" + hint);
}

// A word where a VALUE stands (the third of every SECTION KEY VALUE of set, the argument of
// --default) is the value whatever it begins with; '--' still ends the options, and options
// after a complete triple are still options.
TEST_F(Orvaconf, ValueWordsAreValuesWhateverTheyBeginWith)
{
    for (const std::string value :
         {"-5", "--x", "--dry-run", "--", "--default=1", "--foreground --debug", "--quiet"}) {
        // The forms put the value in the last triple, the first triple and after a "--". They are
        // rebuilt for each value, and in all of them it belongs to key v, so one get can check
        // them.
        const struct {
            Args args;
            bool optionsEnded;  // by a '--' before the value
        } sets[] = {
            {{"set", "@", "net", "v", value}, false},
            {{"set", "@", "net", "u", "1", "net", "v", value}, false},
            {{"set", "@", "net", "v", value, "net", "u", "1"}, false},
            {{"set", "@", "net", "v", "--", value}, true},
            {{"set", "@", "--", "net", "u", "1", "net", "v", value}, true},
        };
        for (const auto& [args, optionsEnded] : sets) {
            const Outcome outcome = run(args);
            const std::string context = ::testing::PrintToString(args);
            // The word then does not count: "net v -- net u 1" leaves five words, which do not
            // make whole triples. After an earlier "--", a second one is an ordinary value and
            // must be stored.
            if (value == "--" && !optionsEnded) {
                // A '--' where a VALUE stands ends the options: the value is missing.
                EXPECT_EQ(outcome.status, 64) << context;
                continue;
            }
            EXPECT_EQ(outcome.status, 0) << context << outcome.err;
            EXPECT_EQ(run({"get", "@", "net", "v"}).out, value + "\n") << context;
            // Takes v out again. The five forms store the same value, so one left behind would let
            // a later set that wrote nothing pass the get above.
            writeFile(file_, kFixture);
        }
        // Here even "--" is taken as the value, since the word after --default is its argument.
        expectRun({"get", "@", "net", "nosuch", "--default", value}, 0, value + "\n");
        expectRun({"get", "@", "net", "nosuch", "--default=" + value}, 0, value + "\n");
    }
    expectRun({"get-int", "@", "net", "nosuch", "--default", "-5"}, 0, "-5\n");
    // An option after the value is still one.
    expectRun({"set", "@", "net", "port", "-5", "--dry-run"}, 0, "");
    EXPECT_EQ(readFile(file_), kFixture);
    // The first --quiet follows a complete triple and is an option; the second stands third after
    // net and name and is stored as the value of name.
    expectRun({"set", "@", "net", "port", "-5", "--quiet", "net", "name", "--quiet"}, 0, "");
    EXPECT_EQ(run({"get", "@", "net", "name"}).out, "--quiet\n");
}

// --wait takes what the manual says, digits with an optional fraction up to a day, and nothing
// that strtod would also read.
TEST_F(Orvaconf, WaitTakesDecimalSecondsOnly)
{
    // Accepted edits write 1 and the refused ones below try to write 2, so the final get shows
    // that no refused command touched the file. The bound itself is allowed, also with a fraction
    // of zeros.
    for (const char* wait : {"0", "10", "0.5", "010", "86400", "86400.000"})
        expectRun({"set", "@", "net", "port", "1", "--wait", wait}, 0, "");
    // Some of these are refused for their form though their number would fit: 0x15180 is 86400 and
    // 0x1p4 is 16. Others are well formed but too large, such as 86400.5. A fraction needs digits
    // on both sides of the point.
    for (const char* wait : {"0x10", "0x15180", "1e3", "1e-3", "0x1p4", "-1", "+1", " 1", "1 ",
                             ".5", "5.", "86400.5", "86401", "inf", "nan", "1,5", ""}) {
        const Outcome outcome = run({"set", "@", "net", "port", "2", "--wait", wait});
        EXPECT_EQ(outcome.status, 64) << wait;
        EXPECT_EQ(
            outcome.err,
            std::string("orvaconf: --wait needs a number of seconds from 0 to 86400, not '") +
                wait + "'\nusage: orvaconf set " +
                "FILE {SECTION KEY VALUE [SECTION KEY VALUE]... | --stdin} [EDIT OPTION]...\n")
            << wait;
    }
    EXPECT_EQ(run({"get", "@", "net", "port"}).out, "1\n");
}

// The command names of text: every first submatch of pattern, in order.
std::vector<std::string> namesIn(const std::string& text, const char* pattern)
{
    // Matches do not overlap. A pattern that both begins and ends with a line feed uses up the one
    // between two neighbouring lines and so misses the second of them.
    std::vector<std::string> names;
    const std::regex expression(pattern);
    for (auto match = std::sregex_iterator(text.begin(), text.end(), expression);
         match != std::sregex_iterator(); ++match)
        names.push_back((*match)[1]);
    return names;
}

// The completion asks --list-commands; --help, the manual page's synopsis and the README's
// command table must list the same commands in the same order.
TEST(OrvaconfInfo, HelpManualReadmeAndCompletionListTheSameCommands)
{
    const Outcome listed = orvaconf({"--list-commands"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> commands = namesIn(listed.out, "([^\n]+)\n");
    // Without a lower bound, an empty list would equal three other empty lists and the comparisons
    // below would pass without checking anything.
    ASSERT_GE(commands.size(), 14U) << listed.out;

    EXPECT_EQ(namesIn(orvaconf({"--help"}).out, "\n  ([a-z-]+) FILE"), commands) << "--help";

    std::string manual = readFile(ORVAUTILS_SOURCE_DIR "/tools/orvaconf.1");
    // Cuts the page before its description, so that command lines shown further down are not
    // counted as part of the synopsis.
    manual = manual.substr(0, manual.find(".SH DESCRIPTION"));
    // The manual's source writes a hyphen as a backslash and a hyphen; turning these into plain
    // hyphens lets a name such as remove-key match the pattern and the program's own spelling.
    EXPECT_EQ(namesIn(std::regex_replace(manual, std::regex("\\\\-"), "-"),
                      "\n\\.B orvaconf ([a-z][a-z-]*)\n"),
              commands)
        << "the manual page's synopsis";

    std::string readme = readFile(ORVAUTILS_SOURCE_DIR "/README.md");
    // The table runs from its heading row to the first blank line. The heading must match to the
    // letter: when it is not found, substr gets npos and throws.
    readme = readme.substr(readme.find("\n| Command | Does |"));
    readme = readme.substr(0, readme.find("\n\n"));
    EXPECT_EQ(namesIn(readme, "`([a-z-]+) FILE"), commands) << "the README's command table";
}

// Options that every command takes (such as --quiet) may be listed too.
TEST(OrvaconfInfo, ListOptionsNamesWhatEachCommandTakes)
{
    struct Listing {
        const char* command;
        std::vector<std::string> listed;     // lines that must be there
        std::vector<std::string> notListed;  // lines that must not
    };
    // A trailing "=" marks an option that takes an argument, so "--default=" must be listed for
    // get while the bare "--default" must not.
    const Listing cases[] = {
        {"get", {"--default="}, {"--strict", "--default", "--format="}},
        {"get-int", {"--default=", "--strict"}, {"--strict="}},
        {"exists", {}, {"--default=", "--canonical"}},
        {"dump", {"--format="}, {"--format", "--force"}},
        {"set", {"--canonical", "--force"}, {"--default="}},
    };
    for (const Listing& listing : cases) {
        const Outcome listed = orvaconf({"--list-options", listing.command});
        EXPECT_EQ(listed.status, 0) << listing.command;
        // With a line feed put in front, the first line can be searched for like the rest.
        // Enclosing the option in line feeds matches whole lines, so "--format" is not found
        // inside "--format=".
        const std::string lines = "\n" + listed.out;
        for (const std::string& option : listing.listed)
            EXPECT_NE(lines.find("\n" + option + "\n"), std::string::npos)
                << listing.command << " " << option << ":" << listed.out;
        for (const std::string& option : listing.notListed)
            EXPECT_EQ(lines.find("\n" + option + "\n"), std::string::npos)
                << listing.command << " " << option << ":" << listed.out;
    }
    // Whole listings, in the order the completion offers them.
    const Outcome dump = orvaconf({"--list-options", "dump"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, "--format=\n--quiet\n--prefix=\n");
    // With an option named after the command, the answer is the list of values for that option
    // instead of the options.
    EXPECT_EQ(orvaconf({"--list-options", "dump", "--format"}).out, "ini\nsh\njson\nlines\n");
    EXPECT_EQ(orvaconf({"--list-options", "remove-key"}).out,
              "--canonical\n--force\n--quiet\n--dry-run\n--diff\n--backup\n--backup=\n--wait=\n"
              "--report\n--mode=\n--owner=\n--group=\n");
    EXPECT_EQ(orvaconf({"--list-options", "check"}).out, "--quiet\n");
    EXPECT_EQ(orvaconf({"--list-options", "nosuch"}).status, 64);
}

TEST_F(OrvaconfNeedsRoot, OutputThatCannotBeWrittenExitsTwo)
{
    // Kept in a named string because RunOptions stores only the pointer, which has to stay valid
    // until the child has opened the path.
    const std::string device = (dir_ / "full").string();
    if (!makeFullDevice(device))
        GTEST_SKIP() << "cannot make or open a full device here: " << std::strerror(errno)
                     << " (needs root)";
    RunOptions full;
    full.stdoutPath = device.c_str();
    // Standard output goes to the device, so outcome.out stays empty whatever the program prints;
    // the status and the message are what can be checked.
    const Outcome outcome = run({"get", "@", "net", "port"}, full);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "orvaconf: cannot write standard output: No space left on device\n");
}

TEST_F(Orvaconf, SetKeepsModeOwnerAndSymbolicLink)
{
    // This is mode 0640, the value expected again at the end.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes root, so the owner is set and checked only then; the
    // rest of the test runs for everyone.
    if (root) {
        ASSERT_EQ(::chown(file_.c_str(), 1234, 4321), 0);
    }
    const fs::path linkDir = dir_ / "etc";
    fs::create_directory(linkDir);
    const fs::path link = linkDir / "service.conf";
    // A relative target is resolved from the directory of the link, so from etc it leads back up
    // to file_. Comparing the stored text later shows that the link was neither replaced by a file
    // nor rewritten.
    fs::create_symlink("../service.conf", link);

    EXPECT_EQ(orvaconf({"set", link.string(), "net", "port", "9090"}).status, 0);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../service.conf");
    // Reads through the real path, which proves that the edit reached the target and not a new
    // file beside the link.
    EXPECT_EQ(orvaconf({"get", file_.string(), "net", "port"}).out, "9090\n");
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 4321u);
    }
}

// Each child process runs `set` count times on keys of its own; returns how many failed.
pid_t startSetter(const fs::path& file, const std::string& prefix, int count)
{
    // The parent gets the process id back at once and must wait for it; the loop below runs in the
    // child alone.
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // The count stays in the child and is reduced to exit status 0 or 1, because a status carries
    // just eight bits and 256 failures would read as 0. Leaving through _exit keeps the child from
    // going on with the test body and its cleanup.
    int failures = 0;
    for (int i = 0; i < count; ++i)
        failures +=
            orvaconf({"set", file.string(), "keys", prefix + std::to_string(i), "v"}).status != 0;
    ::_exit(failures > 0 ? 1 : 0);
}

TEST_F(Orvaconf, ConcurrentSetsLoseNoUpdateAndLeaveNoStrayFile)
{
    // The two processes write a0 to a199 and b0 to b199 into one section of one file. An edit
    // based on stale contents would drop a key of the other process, and the count would fall
    // below 400.
    constexpr int kPerProcess = 200;
    const pid_t first = startSetter(file_, "a", kPerProcess);
    const pid_t second = startSetter(file_, "b", kPerProcess);
    for (const pid_t child : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a set failed";
    }
    // The first "keys" is the command and the second is the section that the setters filled.
    const Outcome keys = run({"keys", "@", "keys"});
    std::istringstream lines(keys.out);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        ++count;
    EXPECT_EQ(count, 2 * kPerProcess);
    // Compares the complete directory listing, so a temporary file left by one of the 400 edits
    // fails the test. The lock file is expected to remain.
    std::set<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
        entries.insert(entry.path());
    EXPECT_EQ(entries, (std::set<fs::path>{file_, dir_ / ".service.conf.lock"}));
}

// The tool resolves, locks and writes as the library's writer does: another user's link in a
// sticky directory that everyone may write to is not followed, in either edit mode.
TEST_F(OrvaconfNeedsRoot, PlantedLinkInASharedDirectoryIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the link must belong to another user";
    // The link lies in the shared directory and points to file_ outside it, so following it would
    // show up as a change to file_.
    fs::path shared;
    ASSERT_TRUE(makeSharedDirectory(shared));
    const fs::path link = shared / "x.conf";
    fs::create_symlink(file_, link);
    // lchown changes the owner of the link itself; chown would follow it and give away file_
    // instead.
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

    for (const bool canonical : {false, true}) {
        std::vector<std::string> args{"set", link.string(), "net", "port", "1"};
        if (canonical)
            args.push_back("--canonical");
        EXPECT_EQ(orvaconf(args).status, 2) << (canonical ? "canonical" : "layout-keeping");
        EXPECT_EQ(readFile(file_), kFixture) << "the link's target was written";
    }
}

}  // namespace
