// SPDX-License-Identifier: MIT
// orvaconf: reads and changes configuration files through liborvautils, for shell scripts.
// This file is the command table, the parsing of the command line, the help and main; the
// reads run in read_commands.cpp, the edits in edit_commands.cpp.
//
// Output goes through stdio only: the tool is started once per query, and <iostream> would
// add the standard streams' initialisation to every start.
#include "dump_format.h"
#include "edit_commands.h"
#include "error_text.h"
#include "invocation.h"
#include "read_commands.h"
#include "status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace orvaconf {

// A command of the table: its usage, its operands and options, and what runs it.
struct Command {
    const char* name;
    const char* synopsis;  // what follows the name in the usage line
    const char* summary;   // what it does and its exit statuses, for --help
    std::size_t operandCount;
    std::size_t groupSize;  // operands that may follow operandCount: once, or repeatedly
    bool groupRepeats;
    unsigned options;
    int (*run)(const Invocation&);
    // The first VALUE operand, then one in each repeated group: the word there is the value,
    // whatever it begins with. 0: the command takes no value operand.
    std::size_t valueOperand = 0;
};

}  // namespace orvaconf

namespace {

using namespace orvaconf;

enum OptionBit : unsigned {
    kNoOptions = 0,
    kDefault = 1,
    kDelimiters = 2,
    kFormat = 4,
    kStrict = 8,
    kCanonical = 16,
    kForce = 32,
    // Read side: every command is --quiet; dump names its shell variables with --prefix.
    kQuiet = 64,
    kPrefix = 128,
    kEveryCommand = kQuiet,
    // The options of every edit command.
    kDryRun = 256,
    kDiff = 512,
    kBackup = 1024,
    kWait = 2048,
    kReport = 4096,
    kMode = 8192,
    kOwner = 16384,
    kGroup = 32768,
    kEditOptions =
        kCanonical | kForce | kDryRun | kDiff | kBackup | kWait | kReport | kMode | kOwner | kGroup,
    kStdin = 65536,       // set's: the SECTION KEY VALUE triples from standard input
    kUncomment = 131072,  // set and merge: a new key takes a commented-out line of it
};

struct Option {
    const char* name;
    OptionBit bit;
    const char* Invocation::*field;
    bool takesValue;
    const char* valueByDefault = nullptr;  // a flag that may also be given as --option=VALUE
};

const Option kOptions[] = {
    {"--default", kDefault, &Invocation::defaultText, true},
    {"--delimiters", kDelimiters, &Invocation::delimiters, true},
    {"--format", kFormat, &Invocation::format, true},
    {"--strict", kStrict, &Invocation::strict, false},
    {"--canonical", kCanonical, &Invocation::canonical, false},
    {"--force", kForce, &Invocation::force, false},
    {"--quiet", kQuiet, &Invocation::quiet, false},
    {"--prefix", kPrefix, &Invocation::prefix, true},
    {"--dry-run", kDryRun, &Invocation::dryRun, false},
    {"--diff", kDiff, &Invocation::diff, false},
    {"--backup", kBackup, &Invocation::backup, false, "~"},
    {"--wait", kWait, &Invocation::wait, true},
    {"--report", kReport, &Invocation::report, false},
    {"--mode", kMode, &Invocation::mode, true},
    {"--owner", kOwner, &Invocation::owner, true},
    {"--group", kGroup, &Invocation::group, true},
    {"--stdin", kStdin, &Invocation::stdinTriples, false},
    {"--uncomment", kUncomment, &Invocation::uncomment, false},
};

const char kUsageLine[] = "usage: orvaconf COMMAND FILE [ARGUMENT...]";
// After a usage error that no single command's usage line fits.
void printUsageHint()
{
    std::fprintf(stderr, "%s  (see orvaconf --help)\n", kUsageLine);
}

const Command kCommands[] = {
    {"get", "FILE SECTION KEY [--default TEXT]",
     "print the value; exit 1 when missing (with --default: the default, exit 0)", 3, 0, false,
     kDefault, runGet},
    {"get-int", "FILE SECTION KEY [--default N] [--strict]",
     "print the value's leading decimal integer, clamped to the int range; with --strict the "
     "whole value must be a decimal integer within int, else exit 65; exit 1 when missing "
     "(with --default: the default, exit 0)",
     3, 0, false, kDefault | kStrict, runGetInt},
    {"get-bool", "FILE SECTION KEY [--default BOOL]",
     "print true for true/yes/on/1 and false for false/no/off/0 (any case), else exit 65; "
     "exit 1 when missing (with --default: the default, exit 0)",
     3, 0, false, kDefault, runGetBool},
    {"get-list", "FILE SECTION KEY [--delimiters CHARS]",
     "print the pieces of the value, one a line (default delimiters: comma, blank); exit 1 "
     "when missing",
     3, 0, false, kDelimiters, runGetList},
    {"exists", "FILE SECTION [KEY]",
     "print nothing; exit 0 when the section (or its key) exists, 1 when not", 2, 1, false,
     kNoOptions, runExists},
    {"sections", "FILE", "print the section names, one a line; exit 1 when FILE is missing", 1, 0,
     false, kNoOptions, runSections},
    {"keys", "FILE SECTION", "print the keys of a section, one a line; exit 1 when missing", 2, 0,
     false, kNoOptions, runKeys},
    {"dump", dumpSynopsis(),
     "print the whole configuration: ini as it is saved; sh as NAME='VALUE' lines for eval, "
     "NAME being PFX, the section, '_' and the key; json; lines as section.key=value; "
     "exit 1 when FILE is missing, 65 when two entries map to one shell name or a name "
     "(PFX included) has a meaning to the shell, the C library or the terminal database",
     1, 0, false, kFormat | kPrefix, runDump},
    {"check", "FILE",
     "list every line that the loader skips and every line that fails the load, with its "
     "number, and note values that hold ' #' or ' ;'; change nothing; exit 0 when no "
     "line is skipped or fails, 1 when lines are skipped, 2 when FILE does not load (or "
     "is missing)",
     1, 0, false, kNoOptions, runCheck},
    {"set", "FILE {SECTION KEY VALUE [SECTION KEY VALUE]... | --stdin} [EDIT OPTION]...",
     "set values, all or none; creates the sections, keys and FILE as needed; a VALUE is "
     "the value whatever it begins with. With --stdin the SECTION KEY VALUE words come from "
     "standard input, each ended by a NUL byte, so that no value appears in the argument "
     "vector",
     4, 3, true, kEditOptions | kStdin | kUncomment, runSet, 3},
    {"merge", "FILE OTHER [EDIT OPTION]...",
     "set every section and entry of OTHER ('-': standard input) into FILE, all or none; "
     "exit 2 when OTHER is missing or does not load",
     2, 0, false, kEditOptions | kUncomment, runMerge},
    {"create-section", "FILE SECTION [EDIT OPTION]...",
     "create a section; nothing is written when it exists", 2, 0, false, kEditOptions,
     runCreateSection},
    {"remove-key", "FILE SECTION KEY [EDIT OPTION]...",
     "remove every line of a key; exit 1 when missing", 3, 0, false, kEditOptions, runRemoveKey},
    {"remove-section", "FILE SECTION [EDIT OPTION]...",
     "remove a section with its keys; exit 1 when missing", 2, 0, false, kEditOptions,
     runRemoveSection},
    {"empty-section", "FILE SECTION [EDIT OPTION]...",
     "remove the keys of a section, keeping the section; exit 1 when missing", 2, 0, false,
     kEditOptions, runEmptySection},
};

// Help lines fit a terminal of this width.
constexpr std::size_t kHelpWidth = 80;

// Writes label, then text from column indent on (on the next line where label reaches it),
// its words wrapped so that no line passes kHelpWidth; continuation lines start at indent.
void printWrapped(const char* label, std::size_t indent, const char* text)
{
    std::size_t column = std::strlen(label);
    (void)std::fputs(label, stdout);  // main checks stdout once, at its end
    if (column > 0 && column + 1 > indent) {
        std::putchar('\n');
        column = 0;
    }
    bool lineStarted = false;
    for (const char* word = text; *word != '\0';) {
        const std::size_t length = std::strcspn(word, " ");
        if (lineStarted && column + 1 + length > kHelpWidth) {
            std::putchar('\n');
            column = 0;
            lineStarted = false;
        }
        for (; column < indent; ++column)
            std::putchar(' ');
        if (lineStarted) {
            std::putchar(' ');
            ++column;
        }
        (void)std::fwrite(word, 1, length, stdout);
        column += length;
        lineStarted = true;
        word += length;
        word += std::strspn(word, " ");
    }
    std::putchar('\n');
}

// Label and text of a row of the help's option and exit status lists.
struct HelpRow {
    const char* label;
    const char* text;
};

constexpr std::size_t kSummaryIndent = 6;
constexpr std::size_t kOptionIndent = 21;
constexpr std::size_t kStatusIndent = 6;

const HelpRow kEditOptionHelp[] = {
    {"  --canonical", "save the whole configuration in the library's sorted form"},
    {"  --force", "edit a FILE with lines that are no comment, header or entry"},
    {"  --dry-run",
     "do everything up to and including the check, but write nothing, and take no lock; the "
     "exit status is what the edit would give"},
    {"  --diff",
     "print the change as a unified diff (--- FILE, +++ FILE); nothing when the edit changes "
     "nothing"},
    {"  --backup[=SUFFIX]",
     "keep the old text as FILE + SUFFIX (default ~), with FILE's mode and owner, before FILE "
     "is replaced"},
    {"  --wait SECONDS",
     "wait at most this long for the edit lock (default 10), then exit 2; SECONDS is digits, "
     "optionally with a fraction (0.5), at most 86400"},
    {"  --report",
     "print one line per edit, before any diff: option added, option changed, option removed, "
     "section added, section removed, section emptied or unchanged, then a tab and the "
     "section, and for an edit of a key a tab and the key (bytes other than printable ASCII "
     "as \\xHH)"},
    {"  --mode MODE", "a FILE created or replaced gets this octal mode,"},
    {"  --owner USER", "this owner (a name or number)"},
    {"  --group GROUP",
     "and this group (a name or number), all given before the new text appears under FILE's "
     "name and never wider meanwhile; an edit that would have to write FILE in place is "
     "refused"},
    {"  --uncomment",
     "set, merge: a key that its section lacks takes the place of the section's first "
     "commented-out line of it (;key=..., # key = ...)"},
};

const HelpRow kExitStatusHelp[] = {
    {"  0", "done"},
    {"  1",
     "not found: FILE, SECTION or KEY does not exist (the get commands print the default "
     "instead when --default is given)"},
    {"  2",
     "FILE could not be loaded or saved or was refused, or standard output could not be "
     "written"},
    {"  64", "usage error"},
    {"  65", "the value or a name cannot be given in the form asked for"},
};

void printHelp()
{
    std::printf("%s\n       orvaconf -h | --help | --version\n\n", kUsageLine);
    printWrapped("", 0,
                 "Reads and changes a configuration file of [section] headers and key=value "
                 "lines through liborvautils, so that a script sees what the services see.");
    std::printf("\nCommands:\n");
    for (const Command& command : kCommands) {
        std::printf("  %s %s\n", command.name, command.synopsis);
        printWrapped("", kSummaryIndent, command.summary);
    }
    const char* const paragraphs[] = {
        "Every command that loads FILE warns on stderr of each line that the loader skips and "
        "names the line that fails a load. Every command takes --quiet: no warnings (check: no "
        "list, the exit status only); errors are still written.",
        "FILE '-' is standard input for the commands that only read. Options are also accepted "
        "as --option=VALUE. A word where a VALUE stands, and the argument of an option such as "
        "--default, is taken as it is, whatever it begins with. '--' ends the options, so that "
        "the other arguments after it may begin with '--'.",
        "An edit changes only the lines it concerns, in the file's style: a changed value "
        "replaces the value of the line the loader takes, keeping the rest of the line; a new "
        "key goes after its section's last entry with that entry's spacing around '=', a new "
        "section at the end (after a blank line where the file's sections have one), both with "
        "the file's line ending; every other line stays as it is. Before FILE is replaced, the "
        "new text must load to exactly the edited configuration, else nothing is written (exit "
        "2). --canonical saves the whole configuration in the library's sorted form instead. An "
        "edit refuses (exit 2) a FILE that is not a regular file, and one with a line that is "
        "no comment, header or entry, unless --force is given.",
    };
    for (const char* paragraph : paragraphs) {
        std::putchar('\n');
        printWrapped("", 0, paragraph);
    }
    std::printf("\nEdit options (every edit command):\n");
    for (const HelpRow& row : kEditOptionHelp)
        printWrapped(row.label, kOptionIndent, row.text);
    std::putchar('\n');
    printWrapped("", 0,
                 "Edits replace FILE atomically, keeping its mode, owner and symbolic link, and "
                 "only while it is still the regular file they read. While they load, edit and "
                 "save it they hold an exclusive flock(2) on the lock file .NAME.lock beside it "
                 "(after symbolic links), which only those who may write FILE can open; where "
                 "the directory takes no new file, on FILE itself. A dry run, and an edit that "
                 "changes nothing or finds nothing, takes no lock and creates nothing: FILE, its "
                 "directory and its lock file are left as they are.");
    std::printf("\nExit status:\n");
    for (const HelpRow& row : kExitStatusHelp)
        printWrapped(row.label, kStatusIndent, row.text);
}

const Command* findCommand(const char* name)
{
    for (const Command& command : kCommands)
        if (std::strcmp(command.name, name) == 0)
            return &command;
    return nullptr;
}

const Option* findOption(const char* argument, std::size_t nameLength)
{
    for (const Option& option : kOptions)
        if (std::strlen(option.name) == nameLength &&
            std::strncmp(option.name, argument, nameLength) == 0)
            return &option;
    return nullptr;
}

// For the shell completion: the command names, one a line.
int listCommands()
{
    for (const Command& command : kCommands)
        std::printf("%s\n", command.name);
    return kDone;
}

// For the shell completion: the options of a command as they are typed, one a line: a flag by
// its name, an option with a value as NAME=, and a flag that may take a value both ways.
int listOptions(const char* name)
{
    const Command* command = findCommand(name);
    if (command == nullptr) {
        std::fprintf(stderr, "orvaconf: unknown command '%s'\n", name);
        printUsageHint();
        return kUsage;
    }
    for (const Option& option : kOptions)
        if (((command->options | kEveryCommand) & option.bit) != 0) {
            if (!option.takesValue)
                std::printf("%s\n", option.name);
            if (option.takesValue || option.valueByDefault != nullptr)
                std::printf("%s=\n", option.name);
        }
    return kDone;
}

bool operandCountFits(const Command& command, std::size_t count)
{
    if (count < command.operandCount)
        return false;
    const std::size_t more = count - command.operandCount;
    if (command.groupSize == 0)
        return more == 0;
    return more % command.groupSize == 0 && (command.groupRepeats || more <= command.groupSize);
}

// Whether the operand at index is a VALUE of command.
bool isValueOperand(const Command& command, std::size_t index)
{
    if (command.valueOperand == 0 || index < command.valueOperand)
        return false;
    const std::size_t after = index - command.valueOperand;
    return command.groupRepeats ? after % command.groupSize == 0 : after == 0;
}

// Sorts the arguments after the command name into operands and options. Only arguments
// that begin with "--" are options, and none where a VALUE operand stands; "--" ends them.
// Returns false after a line on stderr.
bool parseArguments(char** arguments, Invocation& call)
{
    bool optionsEnded = false;
    for (char** next = arguments; *next != nullptr; ++next) {
        const char* argument = *next;
        const bool endsOptions = !optionsEnded && std::strcmp(argument, "--") == 0;
        if (optionsEnded || std::strncmp(argument, "--", 2) != 0 ||
            (!endsOptions && isValueOperand(*call.command, call.operands.size()))) {
            call.operands.push_back(argument);
            continue;
        }
        if (endsOptions) {
            optionsEnded = true;
            continue;
        }
        const char* equals = std::strchr(argument, '=');
        const std::size_t nameLength =
            equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
        const Option* option = findOption(argument, nameLength);
        if (option == nullptr) {
            std::fprintf(stderr, "orvaconf: unknown option %.*s\n", static_cast<int>(nameLength),
                         argument);
            return false;
        }
        if (((call.command->options | kEveryCommand) & option->bit) == 0) {
            std::fprintf(stderr, "orvaconf: %s takes no option %s\n", call.command->name,
                         option->name);
            return false;
        }
        if (!option->takesValue && equals != nullptr && option->valueByDefault == nullptr) {
            std::fprintf(stderr, "orvaconf: option %s takes no value\n", option->name);
            return false;
        }
        const char* value = equals != nullptr        ? equals + 1
                            : option->valueByDefault ? option->valueByDefault
                            : !option->takesValue    ? argument
                                                     : *++next;
        if (value == nullptr) {
            std::fprintf(stderr, "orvaconf: option %s needs a value\n", option->name);
            return false;
        }
        if (call.*(option->field) != nullptr) {
            std::fprintf(stderr, "orvaconf: option %s given twice\n", option->name);
            return false;
        }
        call.*(option->field) = value;
    }
    if (call.stdinTriples != nullptr && call.operands.size() != 1) {
        std::fprintf(stderr,
                     "orvaconf: %s --stdin reads SECTION KEY VALUE from standard input; give "
                     "only FILE\n",
                     call.command->name);
        return false;
    }
    if (call.stdinTriples == nullptr && !operandCountFits(*call.command, call.operands.size())) {
        std::fprintf(stderr, "orvaconf: wrong number of arguments for %s\n", call.command->name);
        return false;
    }
    return true;
}

// Output goes to a pipe or file that may fail (a full disk); a script must not take a
// truncated answer for a complete one.
int flushOutput(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "orvaconf: cannot write standard output: %s\n", errorText(errno));
        return kFileError;
    }
    return status;
}

int runCommandLine(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "orvaconf: no command given\n");
        printUsageHint();
        return kUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printHelp();
        return kDone;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("orvaconf %s (liborvautils %s)\n", ORVACONF_VERSION, ORVAUTILS_VERSION);
        return kDone;
    }
    if (std::strcmp(argv[1], "--list-commands") == 0 && argc == 2)
        return listCommands();
    if (std::strcmp(argv[1], "--list-options") == 0 && argc == 3)
        return listOptions(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--list-options") == 0 &&
        std::strcmp(argv[2], "dump") == 0 && std::strcmp(argv[3], "--format") == 0)
        return listDumpFormats();
    Invocation call;
    call.command = findCommand(argv[1]);
    if (call.command == nullptr) {
        std::fprintf(stderr, "orvaconf: unknown command '%s'\n", argv[1]);
        printUsageHint();
        return kUsage;
    }
    if (!parseArguments(argv + 2, call)) {
        printUsage(*call.command);
        return kUsage;
    }
    return call.command->run(call);
}

}  // namespace

void orvaconf::printUsage(const Command& command)
{
    std::fprintf(stderr, "usage: orvaconf %s %s\n", command.name, command.synopsis);
}

int orvaconf::usageError(const Invocation& call, const char* message, const char* text)
{
    std::fprintf(stderr, "orvaconf: %s '%s'\n", message, text);
    printUsage(*call.command);
    return kUsage;
}

// Memory runs out on a huge file or under a low limit: a message and exit 2, never an abort.
int main(int argc, char** argv)
{
    try {
        return flushOutput(runCommandLine(argc, argv));
    } catch (const std::bad_alloc&) {
        (void)std::fputs("orvaconf: out of memory\n", stderr);
        return kFileError;
    }
}
