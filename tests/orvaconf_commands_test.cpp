// SPDX-License-Identifier: MIT
// orvaconf's reading commands: exists, get-bool, get-int --strict, dump in every format,
// standard input as FILE, and the bash completion of commands, options and names.
#include "orvaconf_support.h"

#include <set>
#include <string>

namespace {

using namespace orvaconf_test;

// Runs the orvaconf program against one small INI file and checks its exit status, standard output
// and standard error. The text below becomes the file that "@" stands for in an argument list, and
// its odd values (trailing letters, an overlong number, quotes, ill-formed UTF-8) are what the
// expected results rest on. Most tests put their cases in a table and run them in a loop; others
// feed standard input, or pass the output on to sh, python3 or bash to see that it is understood
// there. Within a test, order matters, because an edit or a removal of the file stays in force for
// the checks after it.
const char kFixture[] =
    "[net]\n"
    "port = 8080\n"
    "count = 12abc\n"
    "big = 99999999999\n"
    "neg=-7\n"
    "on = YES\n"
    "off = Off\n"
    "one=1\n"
    "maybe = sometimes\n"
    "quote = it's \"x\" \\ $HOME `id` a\tb\n"
    "bytes = caf\xc3\xa9 \xff\xc3 \xed\xa0\x80 \xf0\x9f\x98\x80\n"
    "[app]\n"
    "[d.e]\n"
    "1st key=v\n";

class OrvaconfCommands : public OrvaconfTest {
protected:
    std::string text() const override { return kFixture; }

    // Runs program (sh, python3, bash) with args, as the tests run orvaconf.
    static Outcome runProgram(const char* program, const Args& args, const std::string& input = "")
    {
        // Only the program differs from a normal run, so the result carries the same status, out
        // and err fields as one of orvaconf itself.
        RunOptions options;
        options.program = program;
        options.input = input;
        return orvaconf(args, options);
    }
};

TEST_F(OrvaconfCommands, ExistsAndTypedReadsAnswerWithTheirStatuses)
{
    // Status 1 means that the name is absent and 65 that a value is there but does not convert.
    // With --strict, "12abc" is refused for its trailing letters and 99999999999 for its size. As
    // a boolean 1 is accepted but 8080 is not. A default is converted like a stored value, so "No"
    // prints false.
    const Case cases[] = {
        {{"exists", "@", "net"}, 0, ""},
        {{"exists", "@", "app"}, 0, ""},
        {{"exists", "@", "net", "port"}, 0, ""},
        {{"exists", "@", "net", "missing"}, 1, ""},
        {{"exists", "@", "missing"}, 1, ""},
        {{"exists", "@", "app", "port"}, 1, ""},
        {{"get-int", "@", "net", "port", "--strict"}, 0, "8080\n"},
        {{"get-int", "@", "net", "neg", "--strict"}, 0, "-7\n"},
        {{"get-int", "@", "net", "count", "--strict"}, 65, ""},
        {{"get-int", "@", "net", "big", "--strict"}, 65, ""},
        {{"get-int", "@", "net", "on", "--strict"}, 65, ""},
        {{"get-int", "@", "net", "missing", "--strict"}, 1, ""},
        {{"get-int", "@", "net", "missing", "--strict", "--default", "3"}, 0, "3\n"},
        {{"get-bool", "@", "net", "on"}, 0, "true\n"},
        {{"get-bool", "@", "net", "off"}, 0, "false\n"},
        {{"get-bool", "@", "net", "one"}, 0, "true\n"},
        {{"get-bool", "@", "net", "maybe"}, 65, ""},
        {{"get-bool", "@", "net", "port"}, 65, ""},
        {{"get-bool", "@", "net", "missing"}, 1, ""},
        {{"get-bool", "@", "net", "missing", "--default", "No"}, 0, "false\n"},
        {{"get-bool", "@", "missing", "on", "--default=on"}, 0, "true\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.args);
        const std::string context = ::testing::PrintToString(c.args);
        EXPECT_EQ(outcome.status, c.status) << context;
        EXPECT_EQ(outcome.out, c.out) << context;
        // A refused value is named by section and key, never shown: it may be a secret.
        EXPECT_EQ(outcome.err.empty(), c.status != 65) << context << outcome.err;
        // The message is built from the fixed section net and args[3], so a case added with status
        // 65 must read from net and have its key as the fourth argument. Searching backwards from
        // position 0 makes this a test of how the message begins.
        if (c.status == 65) {
            EXPECT_EQ(outcome.err.rfind("orvaconf: the value of net " + c.args[3] + " is not ", 0),
                      0u)
                << outcome.err;
        }
    }
    // With FILE gone, reading behaves as if the name were absent: exists answers 1 without a
    // message, and a default is still used.
    fs::remove(file_);
    const Outcome missing = run({"exists", "@", "net"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "");
    expectRun({"get-bool", "@", "net", "on", "--default", "1"}, 0, "true\n");
}

TEST_F(OrvaconfCommands, NewOptionsAreCheckedAsUsage)
{
    // These mix wrong operand counts, options given to a command that does not take them, bad
    // option values, and "-" as the target of an edit. None may reach the file, which is compared
    // once after the loop.
    const Args cases[] = {
        {"exists", "@"},
        {"exists", "@", "net", "port", "extra"},
        {"get-bool", "@", "net", "on", "--default", "maybe"},
        {"get-bool", "@", "net", "on", "--strict"},
        {"get-int", "@", "net", "port", "--strict=yes"},
        {"dump", "@", "--format", "xml"},
        {"dump", "@", "--format"},
        {"set", "@", "net", "port", "1", "net", "k"},
        {"set", "-", "net", "port", "1"},
        {"merge", "@"},
        {"remove-key", "@", "net"},
        {"get", "@", "net", "port", "--canonical"},
        {"create-section", "@"},
        {"create-section", "@", "a", "b"},
        {"get", "@", "net", "port", "--stdin"},
        {"set", "@", "net", "port", "1", "--stdin"},
        {"set", "@", "--stdin", "net"},
        {"merge", "@", "other", "--stdin"},
    };
    for (const Args& args : cases) {
        const Outcome outcome = run(args);
        const std::string context = ::testing::PrintToString(args);
        EXPECT_EQ(outcome.status, 64) << context;
        EXPECT_EQ(outcome.out, "") << context;
        // The leading newline requires at least one line, the reason for the refusal, before the
        // usage text.
        EXPECT_NE(outcome.err.find("\nusage: orvaconf "), std::string::npos) << context;
    }
    EXPECT_EQ(readFile(file_), kFixture);
}

// create-section adds the header where the section is missing (in a new FILE too) and writes
// nothing, creating no lock file, where it exists.
TEST_F(OrvaconfCommands, CreateSectionAddsAHeaderOnlyWhereItIsMissing)
{
    const std::set<std::string> before = listDir(dir_.string());
    // The inode shows what equal text cannot: a file replaced by an identical copy would have
    // another one. The directory listing likewise reveals a leftover lock file.
    const ino_t inode = statOf(file_.string()).st_ino;
    expectRun({"create-section", "@", "net"}, 0, "");
    expectRun({"create-section", "@", "app", "--report"}, 0, "unchanged\tapp\n");
    EXPECT_EQ(readFile(file_), kFixture);
    EXPECT_EQ(statOf(file_.string()).st_ino, inode);
    EXPECT_EQ(listDir(dir_.string()), before);

    expectRun({"create-section", "@", "new", "--report"}, 0, "section added\tnew\n");
    EXPECT_EQ(readFile(file_), std::string(kFixture) + "[new]\n");
    expectRun({"keys", "@", "new"}, 0, "");

    const fs::path missing = dir_ / "new.conf";
    expectRun({"create-section", missing.string(), "s"}, 0, "");
    EXPECT_EQ(readFile(missing), "[s]\n");
    // A newline inside the name would split the header over two lines of the file. The name is
    // refused, and the message shows the byte as \x0a so that it stays on one line.
    const Outcome refused = run({"create-section", "@", "a\nb"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("section 'a\\x0ab'"), std::string::npos) << refused.err;
}

// set --stdin takes NUL-ended SECTION KEY VALUE words from standard input, byte for byte as
// the arguments would be, so that no value stands in the argument vector; input that ends
// inside a triple is a usage error that writes nothing.
TEST_F(OrvaconfCommands, SetFromStandardInputTakesTriplesOfNulEndedWords)
{
    using namespace std::string_literals;
    RunOptions input;
    // The s suffix keeps the length of the literal; as a plain C string it would end at the first
    // NUL. Take care when changing values: a digit from 0 to 7 straight after \0 would be read as
    // part of the octal escape.
    input.input =
        "net\0port\0-5\0app\0args\0--foreground --debug\0app\0eq\0a=b c\0"
        "app\0empty\0\0d.e\0dash\0--\0"s;
    expectRun({"set", "@", "--stdin"}, 0, "", input);
    // Values that look like options, hold "=" or are empty must come back unchanged, and the empty
    // one prints as a bare newline. The count key was in no triple and shows that other lines
    // survive.
    const Case cases[] = {
        {{"get", "@", "net", "port"}, 0, "-5\n"},
        {{"get", "@", "app", "args"}, 0, "--foreground --debug\n"},
        {{"get", "@", "app", "eq"}, 0, "a=b c\n"},
        {{"get", "@", "app", "empty"}, 0, "\n"},
        {{"get", "@", "d.e", "dash"}, 0, "--\n"},
        {{"get", "@", "net", "count"}, 0, "12abc\n"},
    };
    for (const Case& c : cases)
        expectRun(c.args, c.status, c.out);
    const std::string after = readFile(file_);

    // As the Ansible module calls it: options first, '--' before FILE, report and diff.
    input.input = "net\0port\0-5\0net\0one\0 2 \0"s;
    // The port already holds -5 from the first run, so it is reported as unchanged, while " 2 "
    // ends up in the file as one=2, without its blanks.
    const Outcome module = run({"set", "--report", "--diff", "--stdin", "--", "@"}, input);
    EXPECT_EQ(module.status, 0) << module.err;
    // The report comes before the diff, whose header starts with "---", so cutting there leaves
    // the report lines alone.
    EXPECT_EQ(module.out.substr(0, module.out.find("---")),
              "unchanged\tnet\tport\noption changed\tnet\tone\n");
    EXPECT_NE(module.out.find("\n-one=1\n+one=2\n"), std::string::npos) << module.out;

    const std::set<std::string> names = listDir(dir_.string());
    const std::string text = readFile(file_);
    // The inputs end after two words, in a third word without its NUL, after a whole triple
    // followed by a started one, and in the first word. The third input shows that even a complete
    // triple is not written when the rest is broken.
    for (const std::string& truncated :
         {"net\0port\0"s, "net\0port\0x"s, "net\0port\0x\0net"s, "net"s}) {
        input.input = truncated;
        const Outcome outcome = run({"set", "@", "--stdin"}, input);
        EXPECT_EQ(outcome.status, 64) << truncated;
        EXPECT_NE(outcome.err.find("\nusage: orvaconf set "), std::string::npos) << outcome.err;
        EXPECT_EQ(readFile(file_), text);
    }
    // Empty input is zero triples, not a truncated one: the command succeeds, reports nothing and
    // does not create the missing file.
    input.input = "";
    const fs::path missing = dir_ / "new.conf";
    expectRun({"set", missing.string(), "--stdin", "--report"}, 0, "", input);
    EXPECT_EQ(listDir(dir_.string()), names) << "empty input created something";
    EXPECT_NE(after, "");
}

TEST_F(OrvaconfCommands, StandardInputIsTheFileOfEveryReadCommand)
{
    RunOptions fromInput;
    fromInput.input = kFixture;
    // Sections are listed sorted, not in file order, and get-int without --strict takes the
    // leading 12 of "12abc". The last case gets its expected text by dumping the file itself, so
    // both sources must give the same bytes.
    const Case cases[] = {
        {{"get", "-", "net", "port"}, 0, "8080\n"},
        {{"get-int", "-", "net", "count"}, 0, "12\n"},
        {{"get-bool", "-", "net", "on"}, 0, "true\n"},
        {{"get-list", "-", "d.e", "1st key"}, 0, "v\n"},
        {{"exists", "-", "app"}, 0, ""},
        {{"sections", "-"}, 0, "app\nd.e\nnet\n"},
        {{"keys", "-", "d.e"}, 0, "1st key\n"},
        {{"dump", "-", "--format", "lines"}, 0, run({"dump", "@", "--format", "lines"}).out},
    };
    for (const Case& c : cases)
        expectRun(c.args, c.status, c.out, fromInput);
    fromInput.input = "[a]\n[a]\n";
    // The key asked for is irrelevant, as loading fails first. The message says "standard input"
    // where a file's name would stand.
    const Outcome broken = run({"get", "-", "a", "k"}, fromInput);
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.err,
              "loadFromFile: section name a duplicated\norvaconf: standard input line 2: section "
              "[a] again (first at line 1)\n");
}

TEST_F(OrvaconfCommands, DumpLinesPrintsSectionDotKeyLinesAndIniIsTheDefault)
{
    // The section app has no keys and so leaves no trace in this format, whereas the ini form
    // below still prints its header.
    expectRun({"dump", "@", "--format", "lines"}, 0,
              "d.e.1st key=v\nnet.big=99999999999\nnet.bytes=caf\xc3\xa9 \xff\xc3 \xed\xa0\x80 "
              "\xf0\x9f\x98\x80\nnet.count=12abc\nnet.maybe=sometimes\nnet.neg=-7\nnet.off=Off\n"
              "net.on=YES\nnet.one=1\nnet.port=8080\nnet.quote=it's \"x\" \\ $HOME `id` a\tb\n");
    expectRun({"dump", "@", "--format=ini"}, 0, run({"dump", "@"}).out);
    EXPECT_EQ(run({"dump", "@"}).out.rfind("[app]\n[d.e]\n1st key=v\n[net]\n", 0), 0u);
}

TEST_F(OrvaconfCommands, DumpShIsEvaluatedBySh)
{
    const Outcome dump = run({"dump", "@", "--format", "sh"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s': close, escaped
    // quote, reopen. Everything else, even $HOME and the backquotes, is literal there.
    EXPECT_NE(dump.out.find("\nnet_quote='it'\\''s \"x\" \\ $HOME `id` a\tb'\n"), std::string::npos)
        << dump.out;
    EXPECT_EQ(dump.out.rfind("d_e_1st_key='v'\n", 0), 0u) << dump.out;
    const fs::path script = dir_ / "dump.sh";
    writeFile(script, dump.out);
    // The word sh fills $0, so the script path is $1. With -u, a variable that the dump failed to
    // set ends the shell with an error, and printf puts a bar after each value to show where it
    // ends.
    const Outcome shell =
        runProgram("/bin/sh", {"-c",
                               "set -eu; . \"$1\"; printf '%s|' \"$net_port\" \"$net_quote\" "
                               "\"$net_bytes\" \"$d_e_1st_key\"",
                               "sh", script.string()});
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(shell.out,
              "8080|it's \"x\" \\ $HOME `id` a\tb|caf\xc3\xa9 \xff\xc3 \xed\xa0\x80 "
              "\xf0\x9f\x98\x80|v|");

    // section_key: "a.b" "c" and "a" "b.c" both map to a_b_c.
    writeFile(file_, "[a.b]\nc=1\n[a]\nb.c=2\n");
    // The clash must be found before anything is printed, since a partial dump could be evaluated
    // with one value hiding the other.
    const Outcome collision = run({"dump", "@", "--format", "sh"});
    EXPECT_EQ(collision.status, 65);
    EXPECT_EQ(collision.out, "");
    EXPECT_EQ(collision.err,
              "orvaconf: section 'a' key 'b.c' and section 'a.b' key 'c' both map to the shell "
              "name a_b_c; nothing written\n");
}

TEST_F(OrvaconfCommands, DumpJsonIsValidForAnyBytes)
{
    // The bytes ed a0 80 would encode a surrogate, which UTF-8 forbids, so they become three
    // separate characters, while the valid four-byte sequence passes through as one.
    const Outcome dump = run({"dump", "@", "--format", "json"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    // Well-formed UTF-8 as it is; every other byte as the character of its value.
    EXPECT_NE(dump.out.find("\"bytes\": \"caf\xc3\xa9 \\u00ff\\u00c3 \\u00ed\\u00a0\\u0080 "
                            "\xf0\x9f\x98\x80\""),
              std::string::npos)
        << dump.out;
    const fs::path json = dir_ / "dump.json";
    writeFile(json, dump.out);
    const Outcome parsed =
        runProgram("/usr/bin/env", {"python3", "-m", "json.tool", json.string()});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    // Parsing alone would not notice a wrongly escaped value, so Python also compares the decoded
    // strings. The empty section must appear as {}.
    const Outcome values = runProgram(
        "/usr/bin/env",
        {"python3", "-c",
         "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8'));"
         "print(sorted(d), d['app'], d['net']['quote'] == 'it\\'s \"x\" \\\\ $HOME `id` a\\tb',"
         " d['net']['bytes'] == 'caf\\u00e9 \\u00ff\\u00c3 \\u00ed\\u00a0\\u0080 \\U0001f600')",
         json.string()});
    EXPECT_EQ(values.out, "['app', 'd.e', 'net'] {} True True\n") << values.err;

    writeFile(file_, "");
    expectRun({"dump", "@", "--format", "json"}, 0, "{}\n");
}

TEST_F(OrvaconfCommands, BashCompletionOffersCommandsOptionsAndNames)
{
    // COMP_WORDS as bash fills it for the line typed so far; prints COMPREPLY.
    const auto complete = [&](const std::string& line) {
        // Splitting $2 drops a trailing blank, so an empty word is added for it: "orvaconf get-"
        // completes word 1, and "orvaconf dump F --format " completes the empty word 4. The
        // program's directory goes first in PATH so that the completion finds this build. With no
        // candidates, printf still prints one newline, hence the "\n" expected below.
        const std::string script =
            "source \"$1\"; COMP_WORDS=($2); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ));"
            "[ \"${2: -1}\" = ' ' ] && COMP_WORDS+=('') && COMP_CWORD=$((COMP_CWORD + 1));"
            "PATH=\"$3:$PATH\"; _orvaconf; printf '%s\\n' \"${COMPREPLY[@]}\"";
        return runProgram("/bin/bash", {"-c", script, "bash", ORVACONF_COMPLETION, line,
                                        fs::path(ORVACONF_PATH).parent_path().string()})
            .out;
    };
    EXPECT_EQ(complete("orvaconf get-"), "get-int\nget-bool\nget-list\n");
    EXPECT_EQ(complete("orvaconf re"), "remove-key\nremove-section\n");
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " n"), "net\n");
    EXPECT_EQ(complete("orvaconf get " + file_.string() + " net p"), "port\n");
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " --c"), "--canonical\n");
    // Options as the tool lists them; an option's value is no operand.
    EXPECT_EQ(complete("orvaconf get " + file_.string() + " --d"), "--default=\n");
    // If the 5 were counted as an operand, it would be taken for FILE and no section could be
    // offered.
    EXPECT_EQ(complete("orvaconf get --default 5 " + file_.string() + " n"), "net\n");
    EXPECT_EQ(complete("orvaconf dump " + file_.string() + " --format "), "ini\nsh\njson\nlines\n");
    EXPECT_EQ(complete("orvaconf get " + (dir_ / "serv").string()), file_.string() + "\n");
    // Every SECTION KEY VALUE of set completes as the first: a section, then its key, then no
    // name; a VALUE that begins with "--" is a value, not an option.
    const std::string set = "orvaconf set " + file_.string() + " net port ";
    EXPECT_EQ(complete(set), "\n");
    // Counting the words after FILE from 0, positions 0, 3 and 6 are sections and 1, 4 and 7 keys.
    // In "net port --x net port 2 net p" the p is at 7, so it completes to port.
    for (const char* value : {"1", "--x", "--dry-run"}) {
        EXPECT_EQ(complete(set + value + " n"), "net\n") << value;
        EXPECT_EQ(complete(set + value + " net p"), "port\n") << value;
        EXPECT_EQ(complete(set + value + " net port "), "\n") << value;
        EXPECT_EQ(complete(set + value + " net port 2 net p"), "port\n") << value;
    }
    // Only the first "--" ends the options; the second is the value of port, which makes n the
    // start of a new triple.
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " -- net port -- n"), "net\n");
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " --stdin "), "\n");
    // The new command and options, users and groups by name.
    EXPECT_EQ(complete("orvaconf cr"), "create-section\n");
    EXPECT_EQ(complete("orvaconf create-section " + file_.string() + " "), "\n");
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " --o"), "--owner=\n");
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " --st"), "--stdin\n");
    // remove-key has no --stdin, so the prefix that completes for set offers nothing here.
    EXPECT_EQ(complete("orvaconf remove-key " + file_.string() + " --st"), "\n");
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " --owner roo"), "root\n");
    EXPECT_EQ(complete("orvaconf merge " + file_.string() + " --group roo"), "root\n");
    EXPECT_EQ(complete("orvaconf set " + file_.string() + " --owner root n"), "net\n");
}

}  // namespace
