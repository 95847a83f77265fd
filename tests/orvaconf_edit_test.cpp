// SPDX-License-Identifier: MIT
// orvaconf's edits keep every line they do not concern, load back to exactly the store that
// the library's own edits give, and refuse files and targets that are no configuration.
#include "conf_contents.h"
#include "orvaconf_support.h"

#include <orvautils/ConfParser.h>
#include <orvautils/StringUtils.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <random>
#include <utility>

namespace {

using namespace orvaconf_test;
using ORVAUtils::ConfParser;

const char kAnnotated[] =
    "# service settings\n"
    "\n"
    "[net]\n"
    "; the port\n"
    "port = 8080\n"
    "port=8081\n"
    "name = box   \n"
    "\n"
    "[app]\n"
    "# nothing yet\n"
    "\n"
    "[log]\n"
    "level=info\n"
    "# end\n";

class OrvaconfEdit : public OrvaconfTest {
protected:
    std::string text() const override { return kAnnotated; }
};

TEST_F(OrvaconfEdit, EditsChangeOnlyTheLinesTheyConcern)
{
    const std::string head = "# service settings\n\n[net]\n; the port\n";
    const std::string app = "[app]\n# nothing yet\n\n";
    const std::string log = "[log]\nlevel=info\n# end\n";
    const Case cases[] = {
        // the loader takes the last of repeated keys: that line is rewritten
        {{"set", "@", "net", "port", "9090"},
         0,
         head + "port = 8080\nport=9090\nname = box   \n\n" + app + log},
        {{"set", "@", "net", "name", " spaced "},
         0,
         head + "port = 8080\nport=8081\nname = spaced   \n\n" + app + log},
        {{"set", "@", "net", "new", "1"},
         0,
         head + "port = 8080\nport=8081\nname = box   \nnew = 1\n\n" + app + log},
        {{"set", "@", "app", "mode", "fast"},
         0,
         head + "port = 8080\nport=8081\nname = box   \n\n[app]\nmode = fast\n# nothing yet\n\n" +
             log},
        {{"set", "@", "extra", "k", "v"}, 0, std::string(kAnnotated) + "\n[extra]\nk = v\n"},
        {{"set", "@", "net", "port", "1", "net", "port", "2", "log", "level", "debug"},
         0,
         head + "port = 8080\nport=2\nname = box   \n\n" + app + "[log]\nlevel=debug\n# end\n"},
        {{"set", "@", "net", "port", "8081"}, 0, kAnnotated},
        {{"set", "@", "a", "k", "1", "a", "j", "2"},
         0,
         std::string(kAnnotated) + "\n[a]\nk = 1\nj = 2\n"},
        // every line of the key goes, so that a shadowed repeat cannot come back
        {{"remove-key", "@", "net", "port"}, 0, head + "name = box   \n\n" + app + log},
        {{"remove-key", "@", "net", "missing"}, 1, kAnnotated},
        {{"remove-key", "@", "missing", "port"}, 1, kAnnotated},
        {{"remove-section", "@", "net"}, 0, "# service settings\n\n" + app + log},
        {{"remove-section", "@", "log"},
         0,
         head + "port = 8080\nport=8081\nname = box   \n\n" + app},
        {{"remove-section", "@", "missing"}, 1, kAnnotated},
        {{"empty-section", "@", "net"}, 0, head + "\n" + app + log},
        {{"empty-section", "@", "app"}, 0, kAnnotated},
        {{"empty-section", "@", "missing"}, 1, kAnnotated},
    };
    for (const Case& c : cases) {
        writeFile(file_, kAnnotated);
        const std::string context = expectRun(c.args, c.status, "");
        EXPECT_EQ(readFile(file_), c.out) << context;
    }
}

TEST_F(OrvaconfEdit, RepeatedEditsAndAFileWithoutFinalLineFeed)
{
    writeFile(file_, "[s]\na=1\n# tail");
    for (const Args& args : {Args{"set", "@", "s", "b", "2"}, Args{"set", "@", "s", "a", "3"},
                             Args{"set", "@", "t", "c", "4"}, Args{"remove-key", "@", "s", "b"}})
        expectRun(args, 0, "");
    EXPECT_EQ(readFile(file_), "[s]\na=3\n# tail\n[t]\nc=4\n");

    // A value changed and set back, beside a new key: the text's walk cannot show the change
    // that is none, and the reload proves it.
    writeFile(file_, "[s]\na=1\n");
    expectRun({"set", "@", "s", "a", "5", "s", "a", "1", "s", "b", "2"}, 0, "");
    EXPECT_EQ(readFile(file_), "[s]\na=1\nb=2\n");

    writeFile(file_, "[s]\na=1\n[t]\nb=2");
    expectRun({"set", "@", "t", "b", "3"}, 0, "");
    EXPECT_EQ(readFile(file_), "[s]\na=1\n[t]\nb=3");
    expectRun({"remove-section", "@", "t"}, 0, "");
    EXPECT_EQ(readFile(file_), "[s]\na=1\n");

    writeFile(file_, "[s]\na=1\n# tail");
    expectRun({"empty-section", "@", "s"}, 0, "");
    EXPECT_EQ(readFile(file_), "[s]\n# tail");
    writeFile(file_, "[s]\n# c\na=1");
    expectRun({"remove-key", "@", "s", "a"}, 0, "");
    EXPECT_EQ(readFile(file_), "[s]\n# c\n");
}

TEST_F(OrvaconfEdit, MergeSetsEveryEntryOfTheOtherFileAllOrNone)
{
    const fs::path other = dir_ / "other.conf";
    writeFile(other, "[net]\nport=1\nnew = 2\n[fresh]\n[log]\nlevel=info\n");
    const std::string merged =
        "# service settings\n\n[net]\n; the port\nport = 8080\nport=1\nname = box   \nnew = 2\n\n"
        "[app]\n# nothing yet\n\n[log]\nlevel=info\n# end\n\n[fresh]\n";
    expectRun({"merge", "@", other.string()}, 0, "");
    EXPECT_EQ(readFile(file_), merged);

    writeFile(file_, kAnnotated);
    RunOptions fromInput;
    fromInput.input = readFile(other);
    expectRun({"merge", "@", "-"}, 0, "", fromInput);
    EXPECT_EQ(readFile(file_), merged);

    // An other file that does not load, or one entry that cannot be written, keeps every
    // entry out.
    writeFile(file_, kAnnotated);
    writeFile(other, "[net]\nport=1\n[log]\n[net]\n");
    EXPECT_EQ(run({"merge", "@", other.string()}).status, 2);
    EXPECT_EQ(readFile(file_), kAnnotated);
    EXPECT_EQ(run({"set", "@", "net", "port", "1", "net", "[x", "y]"}).status, 2);
    EXPECT_EQ(readFile(file_), kAnnotated);

    const Outcome missing = run({"merge", "@", (dir_ / "none").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(readFile(file_), kAnnotated);
}

TEST_F(OrvaconfEdit, FileWithUnreadableLinesIsRefusedUnlessForced)
{
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\x1b[2J\n";
    for (const std::string& text :
         {hosts, std::string("[s]\nk=v\nword\n[t]\n"), std::string("[s]\n[x] # note\n")}) {
        for (const Args& args :
             {Args{"set", "@", "s", "k", "v2"}, Args{"set", "@", "s", "k", "v2", "--canonical"},
              Args{"remove-section", "@", "s"}}) {
            writeFile(file_, text);
            const Outcome outcome = run(args);
            const std::string context = ::testing::PrintToString(args) + " on " + text;
            EXPECT_EQ(outcome.status, 2) << context;
            EXPECT_EQ(readFile(file_), text) << context;
        }
    }
    writeFile(file_, hosts);
    const Outcome outcome = run({"set", "@", "s", "k", "v"});
    EXPECT_EQ(outcome.err, "orvaconf: " + file_.string() +
                               " line 1 is no comment, header or entry: '127.0.0.1 localhost'; "
                               "nothing written (--force edits it anyway)\n");
    writeFile(file_, "# x\n[s]\n::1 localhost\x1b[2J\n");
    EXPECT_NE(run({"set", "@", "s", "k", "v"})
                  .err.find(" line 3 is no comment, header or entry: '::1 localhost\\x1b[2J'"),
              std::string::npos);

    writeFile(file_, "[s]\nword\nk=1\n");
    const Outcome forced = run({"set", "@", "s", "k", "2", "--force"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "orvaconf: " + file_.string() +
                              " line 2 is no comment, header or entry; skipped: 'word'\n");
    EXPECT_EQ(readFile(file_), "[s]\nword\nk=2\n");
    expectRun({"set", "@", "s", "k", "3", "--force", "--quiet"}, 0, "");
    EXPECT_EQ(readFile(file_), "[s]\nword\nk=3\n");
    expectRun({"get", "@", "s", "k", "--quiet"}, 0, "3\n");
}

// Every edit command, with and without --force, refuses target at once (a FIFO opened for
// reading would block: the refusal must come first) and leaves it as it is.
void expectRefusedBeforeTheLock(const fs::path& target)
{
    for (const Args& args : {Args{"set", target.string(), "s", "k", "v"},
                             Args{"set", target.string(), "s", "k", "v", "--force"},
                             Args{"remove-key", target.string(), "s", "k", "--canonical"}}) {
        const Outcome outcome = orvaconf(args);
        EXPECT_EQ(outcome.status, 2) << target;
        EXPECT_EQ(outcome.err,
                  "orvaconf: cannot edit " + target.string() + ": not a regular file\n");
    }
}

TEST_F(OrvaconfEdit, FifoIsRefusedBeforeTheLock)
{
    const fs::path fifo = dir_ / "fifo.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = dir_ / "link.conf";
    fs::create_symlink("fifo.conf", link);
    expectRefusedBeforeTheLock(fifo);
    expectRefusedBeforeTheLock(link);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(link));
}

using OrvaconfEditNeedsRoot = OrvaconfEdit;

TEST_F(OrvaconfEditNeedsRoot, DeviceIsRefusedBeforeTheLock)
{
    const fs::path device = dir_ / "null.conf";
    if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (needs root)";
    expectRefusedBeforeTheLock(device);
    EXPECT_TRUE(fs::is_character_file(device));
}

// The loader takes a line up to its first NUL byte; an edit keeps such lines as they are and
// edits around them.
TEST_F(OrvaconfEdit, NulAfterAHeaderOrAnEntryIsKeptByEdits)
{
    const std::string nul(1, '\0');
    const std::string head = "[a]" + nul + " junk\nx=1" + nul + "tail\n";
    writeFile(file_, head + "y=2\n");
    expectRun({"set", "@", "a", "z", "3"}, 0, "");
    EXPECT_EQ(readFile(file_), head + "y=2\nz=3\n");
    expectRun({"set", "@", "a", "y", "5"}, 0, "");
    EXPECT_EQ(readFile(file_), head + "y=5\nz=3\n");
    expectRun({"remove-key", "@", "a", "z"}, 0, "");
    EXPECT_EQ(readFile(file_), head + "y=5\n");
    expectRun({"set", "@", "a", "x", "9"}, 0, "");
    expectRun({"get", "@", "a", "x"}, 0, "9\n");
    EXPECT_EQ(readFile(file_).rfind("[a]" + nul + " junk\n", 0), 0u);
}

// A file too large for the memory allowed: a message and exit 2, never an abort. A sanitized
// build reserves its shadow memory under the same limit and cannot run under it.
using OrvaconfEditNeedsNoSanitizers = OrvaconfEdit;
TEST_F(OrvaconfEditNeedsNoSanitizers, RunningOutOfMemoryExitsTwoWithAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized build cannot run under a lowered RLIMIT_AS";
#else
    const fs::path huge = dir_ / "huge.conf";
    writeFile(huge, "[s]\nk=v\n");
    ASSERT_EQ(::truncate(huge.c_str(), off_t{4} << 30), 0) << "a sparse file of 4 GiB";
    RunOptions limited;
    limited.addressSpace = rlim_t{1} << 30;
    for (const Args& args : {Args{"set", huge.string(), "s", "k", "w"},
                             Args{"set", huge.string(), "s", "k", "w", "--diff", "--backup"}}) {
        const Outcome outcome = orvaconf(args, limited);
        EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(args) << outcome.err;
        EXPECT_EQ(outcome.err, "orvaconf: out of memory\n");
    }
    EXPECT_EQ(fs::file_size(huge), std::uintmax_t{4} << 30);
    // The edit runs out of memory before it would take the lock: nothing is created.
    EXPECT_EQ(listDir(dir_.string()), (std::set<std::string>{"service.conf", "huge.conf"}));
#endif
}

// A file line's section and key as the loader reads them, by the library's public grammar;
// key empty for a header, section empty before the first header.
struct LineMeaning {
    std::string section;
    std::string key;
    bool header = false;
    bool entry = false;
};

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<LineMeaning> meanings(const std::vector<std::string>& lines)
{
    ConfParser grammar;
    std::vector<LineMeaning> result;
    std::string section;
    for (const std::string& line : lines) {
        const std::string text = ORVAUtils::TrimString(line.substr(0, line.find('\0')));
        LineMeaning meaning;
        std::string key;
        std::string value;
        const bool comment = text.empty() || text[0] == '#' || text[0] == ';';
        if (!comment && !grammar.matchSection(text).empty()) {
            section = grammar.matchSection(text);
            meaning.header = true;
        } else if (!comment && grammar.matchKeyValue(text, key, value)) {
            meaning.entry = true;
            meaning.key = key;
        }
        meaning.section = section;
        result.push_back(meaning);
    }
    return result;
}

struct ScriptStep {
    Args args;  // without the program and FILE
    std::string section;
    std::string key;
    std::string value;  // set
};

// The step by the library's own edit calls; false when the tool must answer "not found".
bool applyToStore(ConfParser& store, const ScriptStep& step)
{
    const std::string& command = step.args[0];
    std::string value;
    if (command == "set") {
        store.setValue(step.section, step.key, ORVAUtils::TrimString(step.value), true);
        return true;
    }
    if (!store.hasSection(step.section) ||
        (command == "remove-key" && !store.getValue(step.section, step.key, value)))
        return false;
    if (command == "remove-section") {
        store.removeSection(step.section);
    } else if (command == "empty-section") {
        store.emptySection(step.section);
    } else {
        std::vector<std::pair<std::string, std::string>> kept;
        for (const std::string& key : store.enumSectionKeys(step.section))
            if (key != step.key)
                kept.emplace_back(key, store.getString(step.section, key, ""));
        store.emptySection(step.section);
        for (const auto& [key, keptValue] : kept)
            store.setValue(step.section, key, keptValue, true);
    }
    return true;
}

// Whether the old line is one that the step may change or remove.
bool concerns(const ScriptStep& step, const std::vector<LineMeaning>& old, std::size_t index)
{
    const LineMeaning& line = old[index];
    const std::string& command = step.args[0];
    if (line.section != step.section)
        return false;
    if (command == "remove-section")
        return true;
    if (command == "empty-section")
        return line.entry;
    if (!line.entry || line.key != step.key)
        return false;
    if (command == "remove-key")
        return true;
    for (std::size_t later = index + 1; later < old.size(); ++later)  // set: the last one only
        if (old[later].entry && old[later].section == step.section && old[later].key == step.key)
            return false;
    return true;
}

// The old lines that the step does not concern appear in the new text in their order, and
// every other new line is one the step writes.
void expectOtherLinesKept(const ScriptStep& step, const std::vector<std::string>& oldLines,
                          const std::vector<std::string>& newLines, const std::string& context)
{
    const std::vector<LineMeaning> old = meanings(oldLines);
    // A set writes the section's header, the entry (in the file's spacing, with its line
    // ending) and a blank line before a new section.
    const auto expectWrittenByStep = [&](const std::string& line) {
        ConfParser grammar;
        const std::string text = ORVAUtils::TrimString(line.substr(0, line.find('\0')));
        std::string key;
        std::string value;
        const bool entry = grammar.matchKeyValue(text, key, value) && key == step.key &&
                           value == ORVAUtils::TrimString(step.value);
        EXPECT_TRUE(step.args[0] == "set" &&
                    (text.empty() || text == "[" + step.section + "]" || entry))
            << context << ": unexpected line '" << line << "'";
    };
    std::size_t next = 0;
    for (std::size_t index = 0; index < oldLines.size(); ++index) {
        if (concerns(step, old, index))
            continue;
        const std::string& kept = oldLines[index];
        for (; next < newLines.size() && newLines[next] != kept; ++next)
            expectWrittenByStep(newLines[next]);
        ASSERT_LT(next, newLines.size()) << context << ": line '" << kept << "' lost";
        ++next;
    }
    for (; next < newLines.size(); ++next)
        expectWrittenByStep(newLines[next]);
    // The lines of a CR LF file, old and new, all end in CR LF.
    const auto endsInCr = [](const std::string& line) {
        return !line.empty() && line.back() == '\r';
    };
    if (!oldLines.empty() && std::all_of(oldLines.begin(), oldLines.end(), endsInCr)) {
        for (const std::string& line : newLines)
            EXPECT_TRUE(endsInCr(line)) << context << ": line '" << line << "' without CR";
    }
}

// Whether the entry line that step writes would read back as another kind of line (a
// header), which the tool must refuse.
bool writesAHeader(const ScriptStep& step)
{
    ConfParser grammar;
    return step.args[0] == "set" &&
           !grammar.matchSection(step.key + "=" + ORVAUtils::TrimString(step.value)).empty();
}

// Random files from the grammar's corner cases and random edit scripts.
class OrvaconfEditProperty : public OrvaconfTest {
protected:
    std::string text() const override { return ""; }

    std::string pick(const std::vector<std::string>& pool)
    {
        return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random_)];
    }
    bool chance(int percent)
    {
        return std::uniform_int_distribution<int>(0, 99)(random_) < percent;
    }

    std::string randomFile()
    {
        const std::vector<std::string> noise{"",        "  ",      "# comment", "; comment",
                                             "\t# [x]", "  ; k=v", "#",         "\r"};
        const std::vector<std::string> entries{"k=1",
                                               " k = 2 ",
                                               "k=",
                                               "j = a = b",
                                               "\tj\t=\t3\r",
                                               "long key = some value",
                                               std::string("k=v\0tail", 8),
                                               "x=[y]",
                                               "k  =  5",
                                               "j\t= 6",
                                               "v = 'q'",
                                               "[a=b",
                                               "j=4"};
        // Lines the loader skips unread: the steps run with --force.
        const std::vector<std::string> unreadable{"word", "[x] # note", "=v", "[]", "::1 host"};
        std::vector<std::string> sections{"a", "b", " c ", "d.e", "k=v", "x y"};
        std::shuffle(sections.begin(), sections.end(), random_);
        std::string file;
        while (chance(30))
            file += pick(noise) + "\n";
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 4)(random_);
        for (std::size_t s = 0; s < count; ++s) {
            file += (chance(20) ? "  [" : "[") + sections[s] + "]\n";
            const int lines = std::uniform_int_distribution<int>(0, 6)(random_);
            for (int l = 0; l < lines; ++l)
                file += (chance(65)   ? pick(entries)
                         : chance(80) ? pick(noise)
                                      : pick(unreadable)) +
                        "\n";
        }
        if (chance(30)) {  // CR LF line endings
            std::string crlf;
            for (const char byte : file)
                crlf += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
            file = crlf;
        }
        if (!file.empty() && chance(20))
            file.pop_back();  // no final line feed
        return file;
    }

    ScriptStep randomStep()
    {
        const std::vector<std::string> sections{"a", "b", " c ", "d.e", "k=v", "x y", "new"};
        const std::vector<std::string> keys{"k", "j", "long key", "x", "v", "[a", "fresh"};
        const std::vector<std::string> values{"1", "", " padded ", "a = b", "[y]", "#", "'q'"};
        ScriptStep step;
        step.section = pick(sections);
        step.key = pick(keys);
        switch (std::uniform_int_distribution<int>(0, 5)(random_)) {
            case 0:
                step.args = {"remove-key", "@", step.section, step.key};
                break;
            case 1:
                step.args = {"remove-section", "@", step.section};
                break;
            case 2:
                step.args = {"empty-section", "@", step.section};
                break;
            default:
                step.value = pick(values);
                step.args = {"set", "@", step.section, step.key, step.value};
                break;
        }
        return step;
    }

    // A fixed seed: a failure comes back on every run, with the file and step printed.
    std::mt19937 random_{20261224};  // NOLINT(cert-msc32-c,cert-msc51-cpp)
};

TEST_F(OrvaconfEditProperty, EditedFileLoadsAsTheLibrarysEditsAndKeepsOtherLines)
{
    for (int file = 0; file < 60; ++file) {
        writeFile(file_, randomFile());
        for (int stepIndex = 0; stepIndex < 6; ++stepIndex) {
            const ScriptStep step = randomStep();
            const std::string before = readFile(file_);
            const std::string context = ::testing::PrintToString(step.args) + " on\n" + before;
            ConfParser expected;
            ASSERT_EQ(expected.loadFromFile(file_.c_str()), 1) << context;
            const bool found = applyToStore(expected, step);
            Args args = step.args;
            args.push_back("--force");
            const Outcome outcome = run(args);
            ConfParser actual;
            ASSERT_EQ(actual.loadFromFile(file_.c_str()), 1) << context;
            if (!found || writesAHeader(step)) {
                EXPECT_EQ(outcome.status, found ? 2 : 1) << context;
                EXPECT_EQ(readFile(file_), before) << context;
                continue;
            }
            EXPECT_EQ(outcome.status, 0) << context << outcome.err;
            EXPECT_EQ(contentsOf(actual), contentsOf(expected)) << context;
            expectOtherLinesKept(step, splitLines(before), splitLines(readFile(file_)), context);
        }
    }
}

}  // namespace
