// SPDX-License-Identifier: MIT
// What orvaconf's reads tell about a file: each line the loader skips, the line that fails a
// load, check's list and statuses; and the edge cases of the typed reads and the shell dump.
#include "orvaconf_support.h"

#include <orvautils/ConfParser.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using namespace orvaconf_test;

// One run of the tool and what it must answer. The tables fill the fields by position, so a new
// field goes at the end or every row changes. Both out and err are compared whole, so a row must
// spell each message down to its line feed, and an empty string means that nothing may be printed.
struct ReadCase {
    std::string name;  // for the failure message
    // Written to disk byte for byte. A row with a NUL byte builds it as std::string(literal,
    // length), because the conversion from a plain literal would end at the first NUL.
    std::string file;
    Args args;
    int status;
    std::string out;
    std::string err;  // "FILE" stands for the file's path
};

// The fixture for the reading commands: a test puts its own text in file_, runs the tool and
// compares the status and both output streams. Since none of these commands may write, most tests
// read the file back as well.
class OrvaconfRead : public OrvaconfTest {
protected:
    // Nothing here relies on a common starting text: every test calls writeFile on file_ before
    // its first run.
    std::string text() const override { return ""; }

    // text with every "FILE" replaced by the file's path.
    std::string named(std::string text) const
    {
        // The path is known only at run time, so expected texts carry the word FILE and are filled
        // in here, on the by-value copy. The search goes on after each replacement, which a text
        // of several messages needs; a text without the word comes back unchanged. A row's
        // expected text can't use the word FILE for anything else.
        for (std::size_t at = text.find("FILE"); at != std::string::npos;
             at = text.find("FILE", at + 1))
            text.replace(at, 4, file_.string());
        return text;
    }

    // Runs each case on its file: its status, output and messages, and the file left as it was.
    template <std::size_t N>
    void expectCases(const ReadCase (&cases)[N])
    {
        // N is deduced from the array, so a table can grow without a count to keep up. The checks
        // are EXPECT, not ASSERT: a failing row is reported by its name and the rows after it
        // still run.
        for (const ReadCase& c : cases) {
            writeFile(file_, c.file);
            const Outcome outcome = run(c.args);
            EXPECT_EQ(outcome.status, c.status) << c.name;
            EXPECT_EQ(outcome.out, named(c.out)) << c.name;
            EXPECT_EQ(outcome.err, named(c.err)) << c.name;
            // Compares with the bytes written above, so a command that tidied line endings or
            // dropped a skipped line would fail even with the right output.
            EXPECT_EQ(readFile(file_), c.file) << c.name;
        }
    }
};

// The two %s are markers for skippedWarning, not for printf, and FILE stays in place until named()
// puts the path in.
const char kSkipped[] = "orvaconf: FILE line %s is no comment, header or entry; skipped: '%s'\n";

std::string skippedWarning(const std::string& line, const std::string& text)
{
    std::string warning = kSkipped;
    warning.replace(warning.find("%s"), 2, line);
    warning.replace(warning.find("%s"), 2, text);
    return warning;
}

TEST_F(OrvaconfRead, ReadsTellSkippedLinesAndNameTheLineThatFailsTheLoad)
{
    const std::string headerHint =
        "orvaconf: FILE line 3: a header takes nothing after its ']', so this is none: the keys "
        "below it belong to the section before, [a]\n";
    const ReadCase cases[] = {
        {"clean", "# c\n[a]\nx=1\n", {"get", "@", "a", "x"}, 0, "1\n", ""},
        {"skipped line",
         "[a]\nx=1\nword\n",
         {"get", "@", "a", "x"},
         0,
         "1\n",
         skippedWarning("3", "word")},
        {"skipped lines, each told",
         "word\n[a]\n::1 host\x1b[2J\nx=1\n",
         {"sections", "@"},
         0,
         "a\n",
         skippedWarning("1", "word") + skippedWarning("3", "::1 host\\x1b[2J")},
        {"CR LF line: the CR is the line's ending",
         "[a]\r\nword\r\n",
         {"sections", "@"},
         0,
         "a\n",
         skippedWarning("2", "word")},
        {"header with a comment after it",
         "[a]\nx=1\n[net] # main\nport=1\n",
         {"get", "@", "a", "port"},
         0,
         "1\n",
         skippedWarning("3", "[net] # main") + headerHint},
        {"header with trailing text, first: its keys fail the load",
         "[net] # main\nport=1\n",
         {"get", "@", "net", "port"},
         2,
         "",
         "loadFromFile: current section name is empty\n" + skippedWarning("1", "[net] # main") +
             "orvaconf: FILE line 1: a header takes nothing after its ']', so this is none: the "
             "keys below it belong to no section (and fail the load)\norvaconf: FILE line 2: an "
             "entry before the first section header\n"},
        {"quiet: no warning", "[a]\nword\nx=1\n", {"get", "@", "a", "x", "--quiet"}, 0, "1\n", ""},
        {"quiet keeps the errors",
         "k=1\n[a]\n",
         {"get", "@", "a", "k", "--quiet"},
         2,
         "",
         "loadFromFile: current section name is empty\norvaconf: FILE line 1: an entry before "
         "the first section header\n"},
        {"section again",
         "[a]\nx=1\n[net]\n\n[b]\n\n\n\n[net]\n",
         {"dump", "@"},
         2,
         "",
         "loadFromFile: section name net duplicated\norvaconf: FILE line 9: section [net] again "
         "(first at line 3)\n"},
        {"section again, unprintable name",
         "[\x1b]0]\n[\x1b]0]\n",
         {"keys", "@", "a"},
         2,
         "",
         "loadFromFile: section name \\x1b]0 duplicated\norvaconf: FILE line 2: section "
         "[\\x1b]0] again (first at line 1)\n"},
        {"NUL after a header",
         std::string("[a]\0junk\nx=1\n", 13),
         {"get", "@", "a", "x"},
         0,
         "1\n",
         ""},
        {"NUL after an entry",
         std::string("[a]\nx=1\0junk\n", 13),
         {"get", "@", "a", "x"},
         0,
         "1\n",
         ""},
        {"NUL inside a header: the rest is no header",
         std::string("[a\0]\nx=1\n", 9),
         {"get", "@", "a", "x"},
         2,
         "",
         "loadFromFile: current section name is empty\n" + skippedWarning("1", "[a\\x00]") +
             "orvaconf: FILE line 2: an entry before the first section header\n"},
        {"every read command tells",
         "[a]\nword\n",
         {"exists", "@", "a"},
         0,
         "",
         skippedWarning("2", "word")},
    };
    expectCases(cases);
}

// Every command that loads FILE (and merge its OTHER) explains a load that fails in the same
// words: the library's message, then what the loader skipped before the failing line (a
// byte-order mark named), then that line; check lists the same lines on standard output.
TEST_F(OrvaconfRead, EveryLoadingCommandExplainsAFailedLoadTheSameWay)
{
    const struct {
        std::string name;
        std::string file;
        // Kept without the "orvaconf: " prefix, because the same lines are expected in two forms:
        // with it on standard error, and bare in check's list.
        std::vector<std::string> lines;  // what orvaconf says, "FILE" for the path
    } files[] = {
        {"a header with a comment after it",
         "[net] # main\nport=1\n",
         {"FILE line 1 is no comment, header or entry; skipped: '[net] # main'",
          "FILE line 1: a header takes nothing after its ']', so this is none: the keys below it "
          "belong to no section (and fail the load)",
          "FILE line 2: an entry before the first section header"}},
        {"a UTF-8 byte-order mark",
         "\xef\xbb\xbf[net]\nport=1\n",
         {"FILE line 1 begins with a UTF-8 byte-order mark, which this format does not read",
          "FILE line 1 is no comment, header or entry; skipped: '\\xef\\xbb\\xbf[net]'",
          "FILE line 2: an entry before the first section header"}},
    };
    // Serves as OTHER in one merge row and as the target in the next. It loads, so a failure in
    // either row can only come from file_.
    const fs::path other = dir_ / "other.conf";
    const std::string otherText = "[o]\nk=v\n";
    // Every row must end in 2. A --default does not stand in for a file that fails to load, and
    // exists must not answer "not there" for one.
    const Args commands[] = {
        {"get", "@", "net", "port"},
        {"get-int", "@", "net", "port"},
        {"get-bool", "@", "net", "port"},
        {"get-list", "@", "net", "port"},
        {"get", "@", "net", "port", "--default", "1"},
        {"exists", "@", "net"},
        {"sections", "@"},
        {"keys", "@", "net"},
        {"dump", "@", "--format", "json"},
        {"set", "@", "net", "port", "2"},
        {"merge", "@", other.string()},
        {"merge", other.string(), "@"},  // the file that does not load is OTHER
        {"remove-key", "@", "net", "port"},
        {"remove-section", "@", "net"},
        {"empty-section", "@", "net"},
        {"check", "@"},
    };
    // Written by the library, hence no "orvaconf: " before it. It comes first on standard error
    // for every command, check included.
    const std::string library = "loadFromFile: current section name is empty\n";
    for (const auto& f : files) {
        // From one list, told becomes the explanation on standard error and listed becomes check's
        // standard output, so the two can't drift apart in wording or order.
        std::string told;
        std::string listed;
        for (const std::string& line : f.lines) {
            told += named("orvaconf: " + line + "\n");
            listed += named(line + "\n");
        }
        for (const Args& args : commands) {
            // Both files are written anew for each command, so an edit that wrongly went through
            // shows up under its own name and does not spoil the rows after it.
            writeFile(file_, f.file);
            writeFile(other, otherText);
            const Outcome outcome = run(args);
            const std::string context = f.name + ": " + ::testing::PrintToString(args);
            const bool check = args[0] == "check";
            EXPECT_EQ(outcome.status, 2) << context;
            // check puts its findings on standard output, so its standard error holds the
            // library's message alone; the other commands print nothing on standard output.
            EXPECT_EQ(outcome.err, library + (check ? "" : told)) << context;
            EXPECT_EQ(outcome.out, check ? listed : "") << context;
            EXPECT_EQ(readFile(file_), f.file) << context;
            EXPECT_EQ(readFile(other), otherText) << context;
        }
    }
}

// A byte-order mark on a file that loads is named too, by a read's warnings and before an
// edit's refusal.
TEST_F(OrvaconfRead, AByteOrderMarkIsNamedWhereTheFileLoads)
{
    const std::string text = "\xef\xbb\xbf# made by an editor\n[net]\nport=1\n";
    const std::string mark =
        "FILE line 1 begins with a UTF-8 byte-order mark, which this format does not read\n";
    const std::string skipped =
        "FILE line 1 is no comment, header or entry; skipped: '\\xef\\xbb\\xbf# made by an "
        "editor'\n";
    // The same text gives three statuses: a read warns and exits 0, check exits 1 for the skipped
    // line, and an edit without --force exits 2. The edit words its message differently, so that
    // row spells it out instead of using skipped.
    const ReadCase cases[] = {
        {"read",
         text,
         {"get", "@", "net", "port"},
         0,
         "1\n",
         "orvaconf: " + mark + "orvaconf: " + skipped},
        {"read, quiet", text, {"get", "@", "net", "port", "--quiet"}, 0, "1\n", ""},
        {"check", text, {"check", "@"}, 1, mark + skipped, ""},
        {"edit",
         text,
         {"set", "@", "net", "port", "2"},
         2,
         "",
         "orvaconf: " + mark +
             "orvaconf: FILE line 1 is no comment, header or entry: '\\xef\\xbb\\xbf# made by an "
             "editor'; nothing written (--force edits it anyway)\n"},
    };
    expectCases(cases);
}

TEST_F(OrvaconfRead, CheckListsEveryProblemAndExitsByTheWorst)
{
    const ReadCase cases[] = {
        {"clean", "# c\n\n[a]\nx = 1\r\n", {"check", "@"}, 0, "", ""},
        {"empty", "", {"check", "@"}, 0, "", ""},
        {"skipped",
         "[a]\nword\n[b] ; note\n",
         {"check", "@"},
         1,
         "FILE line 2 is no comment, header or entry; skipped: 'word'\n"
         "FILE line 3 is no comment, header or entry; skipped: '[b] ; note'\n"
         "FILE line 3: a header takes nothing after its ']', so this is none: the keys below it "
         "belong to the section before, [a]\n",
         ""},
        {"quiet: the status only", "[a]\nword\n", {"check", "@", "--quiet"}, 1, "", ""},
        {"every failure, in line order",
         "k=1\nword\n[a]\n[b]\n[a]\n[b]\n",
         {"check", "@"},
         2,
         "FILE line 1: an entry before the first section header\n"
         "FILE line 2 is no comment, header or entry; skipped: 'word'\n"
         "FILE line 5: section [a] again (first at line 3)\n"
         "FILE line 6: section [b] again (first at line 4)\n",
         "loadFromFile: current section name is empty\n"},
        {"too many arguments", "[a]\n", {"check", "@", "a"}, 64, "", ""},
    };
    // Not expectCases, because the row with too many arguments does not fix the wording on
    // standard error; its empty err is not an expectation.
    for (const ReadCase& c : cases) {
        writeFile(file_, c.file);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.out, named(c.out)) << c.name;
        if (c.status != 64) {
            EXPECT_EQ(outcome.err, named(c.err)) << c.name;
        }
        EXPECT_EQ(readFile(file_), c.file) << c.name << ": check changed the file";
    }
}

// The format keeps "port = 80 # web" as the value "80 # web": check notes such values, and the
// note changes neither its status nor what the other commands say.
TEST_F(OrvaconfRead, CheckNotesValuesThatLookAsIfTheyCarriedAComment)
{
    // Names [net] port outright, so a row that expects the note has to use that section and key.
    const std::string note =
        "note: the value of [net] port holds '%s'; a comment takes a whole "
        "line in this format, so the services read this as part of the "
        "value\n";
    // mark is the blank and the comment sign as the tool prints them, so a tab is given as \x09.
    // replace returns a reference to the local text, but the lambda's deduced return type is
    // std::string, so the caller gets a copy.
    const auto noted = [&note](const std::string& line, const std::string& mark) {
        std::string text = "FILE line " + line + ": " + note;
        return text.replace(text.find("%s"), 2, mark);
    };
    const ReadCase cases[] = {
        {"blank and '#'", "[net]\nport = 80 # web\n", {"check", "@"}, 0, noted("2", " #"), ""},
        {"tab and ';', the first one named",
         "[net]\nport=80\t;a #b\n",
         {"check", "@"},
         0,
         noted("2", "\\x09;"),
         ""},
        {"with a skipped line, in line order",
         "[net]\nword\nport=1 #x\n",
         {"check", "@"},
         1,
         "FILE line 2 is no comment, header or entry; skipped: 'word'\n" + noted("3", " #"),
         ""},
        {"no blank before the mark",
         "[net]\nport=http://h/#x;y\nq=#1\n",
         {"check", "@"},
         0,
         "",
         ""},
        {"quiet", "[net]\nport = 80 # web\n", {"check", "@", "--quiet"}, 0, "", ""},
        {"only check notes",
         "[net]\nport = 80 # web\n",
         {"get", "@", "net", "port"},
         0,
         "80 # web\n",
         ""},
    };
    expectCases(cases);
}

// check takes its verdict from the text alone: for each text its status is the library's, its
// message on stderr is the one the library's load writes, and every repeat names its first.
TEST_F(OrvaconfRead, CheckGivesTheLibrarysVerdictAndMessageWithoutLoading)
{
    // Holds no status or message: those are taken from the library's own load of the same file, so
    // only check's list is written by hand.
    const struct {
        std::string file;
        std::string listed;
    } cases[] = {
        {"[b]\n[a]\n[a]\n[b]\n",
         "FILE line 3: section [a] again (first at line 2)\n"
         "FILE line 4: section [b] again (first at line 1)\n"},
        {"[a]\n[a]\n  [a]  \n",
         "FILE line 2: section [a] again (first at line 1)\n"
         "FILE line 3: section [a] again (first at line 1)\n"},
        {"[a]\n[ab]\n[a b]\n[a\tb]\n[ab]\n", "FILE line 5: section [ab] again (first at line 2)\n"},
        {std::string("[a]\n[a]\0x\n[a]x\n", 15),
         "FILE line 2: section [a] again (first at line 1)\n"
         "FILE line 3 is no comment, header or entry; skipped: '[a]x'\n"
         "FILE line 3: a header takes nothing after its ']', so this is none: the keys below it "
         "belong to the section before, [a]\n"},
        {"[\\x]\n[\\x]\n", "FILE line 2: section [\\x5cx] again (first at line 1)\n"},
        {"[a]\n[b]\n", ""},
        {"k=v\n[a]\n[a]\n",
         "FILE line 1: an entry before the first section header\n"
         "FILE line 3: section [a] again (first at line 2)\n"},
    };
    for (const auto& c : cases) {
        writeFile(file_, c.file);
        ORVAUtils::ConfParser library;
        ::testing::internal::CaptureStderr();
        // The library runs in this process, so its message can be captured from standard error.
        // The capture has to end before the tool is run, and the return value 0 means that the
        // load failed.
        const int loaded = library.loadFromFile(file_.c_str());
        const std::string message = ::testing::internal::GetCapturedStderr();
        const Outcome outcome = run({"check", "@"});
        const std::string context = ::testing::PrintToString(c.file);
        // Read from the expected list, since the library's return value does not tell of skipped
        // lines.
        const bool skipped = c.listed.find("skipped") != std::string::npos;
        // A failed load outranks a skipped line: the row with "[a]x" has both a repeat and a
        // skipped line, and must give 2.
        EXPECT_EQ(outcome.status, loaded == 0 ? 2 : skipped ? 1 : 0) << context;
        EXPECT_EQ(outcome.err, message) << context;
        EXPECT_EQ(outcome.out, named(c.listed)) << context;
    }
}

TEST_F(OrvaconfRead, StrictIntegersReachBothEndsOfIntAndNoFurther)
{
    // The values one past each end are computed in long long, because INT_MAX + 1 would overflow
    // int. With a 32-bit int they are 2147483648 and -2147483649.
    writeFile(file_, "[n]\nmax=" + std::to_string(INT_MAX) + "\nmin=" + std::to_string(INT_MIN) +
                         "\nabove=" + std::to_string(static_cast<long long>(INT_MAX) + 1) +
                         "\nbelow=" + std::to_string(static_cast<long long>(INT_MIN) - 1) + "\n");
    // A number outside int is refused with 65 and no output, rather than cut to the nearest end.
    const Case cases[] = {
        {{"get-int", "@", "n", "max", "--strict"}, 0, std::to_string(INT_MAX) + "\n"},
        {{"get-int", "@", "n", "min", "--strict"}, 0, std::to_string(INT_MIN) + "\n"},
        {{"get-int", "@", "n", "above", "--strict"}, 65, ""},
        {{"get-int", "@", "n", "below", "--strict"}, 65, ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.args);
        // args[3] is the key (max, min, above or below), which is enough to name the failing row.
        EXPECT_EQ(outcome.status, c.status) << c.args[3];
        EXPECT_EQ(outcome.out, c.out) << c.args[3];
    }
}

TEST_F(OrvaconfRead, ShellDumpNamesAreValidAndNeverTheShellsOrTheLoaders)
{
    // Has no field for standard error: its text is only shown when the status is wrong.
    struct DumpCase {
        std::string file;
        Args args;
        int status;
        std::string out;
    };
    // A name is prefix, section, '_' and key. "1st" would start with a digit, so it gets a '_' in
    // front, which the prefix APP_ makes needless. The refusal looks at the finished name:
    // LD_PRELOAD gives 65, c_LD_PRELOAD passes, and PS_1 is not PS1. One refused name empties the
    // whole dump, as the row that also has b=1 shows. A prefix that is empty or can't start a
    // name, or one given without the sh format, is a usage error, 64.
    const DumpCase cases[] = {
        {"[1st]\nk=v\n", {"dump", "@", "--format", "sh"}, 0, "_1st_k='v'\n"},
        {"[1st]\nk=v\n", {"dump", "@", "--format", "sh", "--prefix", "APP_"}, 0, "APP_1st_k='v'\n"},
        {"[LD]\nPRELOAD=/tmp/x.so\n[a]\nb=1\n", {"dump", "@", "--format", "sh"}, 65, ""},
        {"[LD]\nPRELOAD=/tmp/x.so\n",
         {"dump", "@", "--format", "sh", "--prefix", "c_"},
         0,
         "c_LD_PRELOAD='/tmp/x.so'\n"},
        {"[BASH]\nENV=x\n", {"dump", "@", "--format", "sh"}, 65, ""},
        {"[BASH_FUNC_f%%]\nx=() { id; }\n", {"dump", "@", "--format", "sh"}, 65, ""},
        {"[PS]\n1=x\n", {"dump", "@", "--format", "sh"}, 0, "PS_1='x'\n"},  // not PS1
        {"[PROMPT]\nCOMMAND=id\n", {"dump", "@", "--format", "sh"}, 65, ""},
        {"[LC]\nALL=C\n", {"dump", "@", "--format", "sh"}, 65, ""},
        {"[PATH]\nx=1\n", {"dump", "@", "--format", "sh"}, 0, "PATH_x='1'\n"},
        {"[a]\nb=1\n", {"dump", "@", "--format", "sh", "--prefix", "1x"}, 64, ""},
        {"[a]\nb=1\n", {"dump", "@", "--format", "sh", "--prefix", "a-b"}, 64, ""},
        {"[a]\nb=1\n", {"dump", "@", "--format", "sh", "--prefix="}, 64, ""},
        {"[a]\nb=1\n", {"dump", "@", "--prefix", "p"}, 64, ""},
    };
    for (const DumpCase& c : cases) {
        writeFile(file_, c.file);
        const Outcome outcome = run(c.args);
        const std::string context = c.file + ::testing::PrintToString(c.args);
        EXPECT_EQ(outcome.status, c.status) << context << outcome.err;
        EXPECT_EQ(outcome.out, c.out) << context;
    }
    // Names joined from section and key: each of the listed ones is refused.
    for (const char* name : {"ENV", "BASH_ENV", "IFS", "PATH", "CDPATH", "PS1", "PS4", "SHELLOPTS",
                             "BASHOPTS", "BASH_XTRACEFD", "LD_LIBRARY_PATH", "HOME"}) {
        const std::string text = name;
        // Cut at the first '_', so that joining section and key gives the name back:
        // LD_LIBRARY_PATH becomes section LD with key LIBRARY_PATH.
        const std::size_t cut = text.find('_');
        // Of the names above, BASH_ENV, BASH_XTRACEFD and LD_LIBRARY_PATH go on to a run.
        if (cut == std::string::npos)
            continue;  // a name without '_' is no section and key joined
        writeFile(file_, "[" + text.substr(0, cut) + "]\n" + text.substr(cut + 1) + "=x\n");
        const Outcome outcome = run({"dump", "@", "--format", "sh"});
        EXPECT_EQ(outcome.status, 65) << name;
        EXPECT_EQ(outcome.out, "") << name;
        // The ", which" after the name pins its end, so a message about a longer name that merely
        // begins the same way does not match.
        EXPECT_NE(outcome.err.find("shell name " + text + ", which"), std::string::npos)
            << outcome.err;
    }
}

// sections lists the names from the text once the library has loaded it: the same names, in
// the same order, as the library's own enumSections.
TEST_F(OrvaconfRead, SectionsAreTheLibrarysInItsOrder)
{
    // Headers that test the name and the order at once: blanks around the brackets go, but those
    // inside stay (" b "); "[n" cut at its NUL and "[z] ; no header" are skipped; a CR is not part
    // of the name A; and the last line has no line feed. The NUL piece is built with its length of
    // 6 so that the bytes after the NUL are kept.
    const std::string file = "[\xc3\xa9]\n[Z]\n  [a]  \n[ b ]\n" + std::string("[n\0x]\n", 6) +
                             "k=1\n[#]\n[\x7f]\n[z] ; no header\n[A]\r\n[a.b]\n[~]";
    writeFile(file_, file);
    ORVAUtils::ConfParser library;
    ASSERT_EQ(library.loadFromFile(file_.c_str()), 1);
    std::string expected;
    for (const std::string& name : library.enumSections())
        expected += name + "\n";
    // --quiet because the file has skipped lines on purpose, and their warnings are not what is
    // tested here.
    const Outcome outcome = run({"sections", "@", "--quiet"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, expected);
    // Besides matching the library, the order is fixed by hand: by byte value, taken as unsigned,
    // so the blank (0x20) comes first and 0xc3 last, after 0x7f. Names are printed raw here, not
    // escaped as they are in messages.
    EXPECT_EQ(outcome.out, " b \n#\nA\nZ\na\na.b\n~\n\x7f\n\xc3\xa9\n");
}

}  // namespace
