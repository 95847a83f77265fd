// SPDX-License-Identifier: MIT
// orvaconf: reads and changes configuration files through liborvautils, for shell scripts.
//
// Output goes through stdio only: the tool is started once per query, and <iostream> would
// add the standard streams' initialisation to every start.
#include "conf/load_text.h"
#include "dump_format.h"
#include "edit_file.h"
#include "error_text.h"
#include "output.h"
#include "status.h"
#include "store_edit.h"
#include "text_store.h"

#include <orvautils/ConfParser.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ORVAUtils::ConfParser;
using namespace orvaconf;

enum OptionBit : unsigned {
    kNoOptions = 0,
    kDefault = 1,
    kDelimiters = 2,
    kFormat = 4,
    kStrict = 8,
    kCanonical = 16,
    kForce = 32,
    kEditOptions = kCanonical | kForce,
};

struct Command;

struct Invocation {
    const Command* command = nullptr;
    std::vector<const char*> operands;  // FILE first, then the command's own arguments
    const char* defaultText = nullptr;
    const char* delimiters = nullptr;
    const char* format = nullptr;
    const char* strict = nullptr;  // flags: non-null when given
    const char* canonical = nullptr;
    const char* force = nullptr;

    const char* file() const { return operands[0]; }
    std::string operand(std::size_t index) const { return operands[index]; }
};

struct Command {
    const char* name;
    const char* synopsis;  // what follows the name in the usage line
    const char* summary;   // what it does and its exit statuses, for --help
    std::size_t operandCount;
    std::size_t groupSize;  // operands that may follow operandCount: once, or repeatedly
    bool groupRepeats;
    unsigned options;
    int (*run)(const Invocation&);
};

struct Option {
    const char* name;
    OptionBit bit;
    const char* Invocation::*field;
    bool takesValue;
};

const Option kOptions[] = {
    {"--default", kDefault, &Invocation::defaultText, true},
    {"--delimiters", kDelimiters, &Invocation::delimiters, true},
    {"--format", kFormat, &Invocation::format, true},
    {"--strict", kStrict, &Invocation::strict, false},
    {"--canonical", kCanonical, &Invocation::canonical, false},
    {"--force", kForce, &Invocation::force, false},
};

const char kUsageLine[] = "usage: orvaconf COMMAND FILE [ARGUMENT...]";
// The hint after a usage error that no single command's usage line fits.
const char kUsageHint[] = "usage: orvaconf COMMAND FILE [ARGUMENT...]  (see orvaconf --help)";
// FILE "-" of a read command.
const char kStandardInput[] = "-";

void printUsage(const Command& command)
{
    std::fprintf(stderr, "usage: orvaconf %s %s\n", command.name, command.synopsis);
}

int usageError(const Invocation& call, const char* message, const char* text)
{
    std::fprintf(stderr, "orvaconf: %s '%s'\n", message, text);
    printUsage(*call.command);
    return kUsage;
}

// Writes a value and a line feed; values never hold a line feed or a NUL byte.
void printLine(const std::string& text)
{
    printText(text);
    printText("\n");
}

void printLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        printLine(line);
}

// Standard input into store, read as a stream: kDone, or kFileError after a line on stderr.
int loadStandardInput(ConfParser& store)
{
    std::string text;
    if (!readAll(STDIN_FILENO, text)) {
        std::fprintf(stderr, "orvaconf: cannot read standard input: %s\n", errorText(errno));
        return kFileError;
    }
    if (ORVAUtils::loadFromText(store, text) != 0)
        return kDone;
    std::fprintf(stderr, "orvaconf: cannot load standard input\n");
    return kFileError;
}

// Loads path ("-": standard input) into store: kDone, kNotFound when the file does not
// exist, or kFileError after a line on stderr that names the file. The library has already
// printed why a parse failed; an open or read failure it reports with no message, so the
// reason is found out here.
int loadStore(ConfParser& store, const char* path)
{
    if (std::strcmp(path, kStandardInput) == 0)
        return loadStandardInput(store);
    if (store.loadFromFile(path))
        return kDone;
    struct stat info;
    int reason = 0;
    if (::stat(path, &info) != 0) {
        if (errno == ENOENT)
            return kNotFound;
        reason = errno;
    } else if (S_ISDIR(info.st_mode)) {
        reason = EISDIR;
    } else {
        // O_NONBLOCK: a FIFO in place of the file must not hang the diagnosis.
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            reason = errno;
        else
            ::close(fd);
    }
    if (reason != 0)
        std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", path, errorText(reason));
    else
        std::fprintf(stderr, "orvaconf: cannot load %s\n", path);
    return kFileError;
}

// The fallback of the get commands when the file, section or key is missing.
int printDefaultOrNotFound(const char* defaultText)
{
    if (defaultText == nullptr)
        return kNotFound;
    printLine(defaultText);
    return kDone;
}

// Loads FILE and answers query on it. A missing file is "not found", as a missing section or
// key is: the get commands then print their --default.
int queryFile(const Invocation& call, int (*query)(ConfParser&, const Invocation&))
{
    ConfParser store;
    const int loaded = loadStore(store, call.file());
    if (loaded == kFileError)
        return loaded;
    if (loaded == kNotFound)
        return printDefaultOrNotFound(call.defaultText);
    return query(store, call);
}

// Accepts what a script means by an integer: an optional sign and decimal digits, in int.
bool isInteger(const char* text)
{
    const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    if (*digits < '0' || *digits > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && number >= INT_MIN && number <= INT_MAX;
}

// true/yes/on/1 and false/no/off/0 in any case; false for any other text.
bool parseBool(const char* text, bool& value)
{
    struct Word {
        const char* text;
        bool value;
    };
    const Word words[] = {{"true", true},   {"yes", true}, {"on", true},   {"1", true},
                          {"false", false}, {"no", false}, {"off", false}, {"0", false}};
    for (const Word& word : words) {
        if (::strcasecmp(text, word.text) == 0) {
            value = word.value;
            return true;
        }
    }
    return false;
}

// The value of SECTION KEY for the get commands: false when missing.
bool findValue(ConfParser& store, const Invocation& call, std::string& value)
{
    return store.getValue(call.operand(1), call.operand(2), value) != 0;
}

int refuseValue(const Invocation& call, const char* form)
{
    std::fprintf(stderr, "orvaconf: the value of %s %s is not %s\n", call.operands[1],
                 call.operands[2], form);
    return kBadValue;
}

int printValue(ConfParser& store, const Invocation& call)
{
    std::string value;
    if (!findValue(store, call, value))
        return printDefaultOrNotFound(call.defaultText);
    printLine(value);
    return kDone;
}

int printInt(ConfParser& store, const Invocation& call)
{
    std::string value;
    if (!findValue(store, call, value))
        return printDefaultOrNotFound(call.defaultText);
    if (call.strict != nullptr && !isInteger(value.c_str()))
        return refuseValue(call, "a decimal integer within int");
    std::printf("%d\n", store.getInt(call.operand(1), call.operand(2), 0));
    return kDone;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

int printBoolValue(ConfParser& store, const Invocation& call)
{
    std::string text;
    bool value = false;
    if (!findValue(store, call, text))
        return printDefaultOrNotFound(call.defaultText);
    if (!parseBool(text.c_str(), value))
        return refuseValue(call, "true/yes/on/1 or false/no/off/0");
    printLine(boolText(value));
    return kDone;
}

int printList(ConfParser& store, const Invocation& call)
{
    std::string value;
    if (!findValue(store, call, value))
        return kNotFound;
    std::vector<std::string> pieces;
    store.getOptions(call.operand(1), call.operand(2),
                     call.delimiters != nullptr ? call.delimiters : ", ", pieces);
    printLines(pieces);
    return kDone;
}

int answerExists(ConfParser& store, const Invocation& call)
{
    std::string value;
    const bool found = call.operands.size() == 2 ? store.hasSection(call.operand(1)) != 0
                                                 : findValue(store, call, value);
    return found ? kDone : kNotFound;
}

int printSections(ConfParser& store, const Invocation& /*call*/)
{
    printLines(store.enumSections());
    return kDone;
}

int printKeys(ConfParser& store, const Invocation& call)
{
    if (!store.hasSection(call.operand(1)))
        return kNotFound;
    printLines(store.enumSectionKeys(call.operand(1)));
    return kDone;
}

int printStore(ConfParser& store, const Invocation& call)
{
    DumpFormat format = DumpFormat::kIni;
    if (call.format != nullptr)
        parseDumpFormat(call.format, format);
    const int status = dumpStore(store, format);
    if (status == kFileError)
        std::fprintf(stderr, "orvaconf: cannot write %s to standard output\n", call.file());
    return status;
}

int runGet(const Invocation& call)
{
    return queryFile(call, printValue);
}

int runGetInt(const Invocation& call)
{
    if (call.defaultText != nullptr && !isInteger(call.defaultText))
        return usageError(call, "--default needs an integer, not", call.defaultText);
    return queryFile(call, printInt);
}

int runGetBool(const Invocation& call)
{
    bool value = false;
    if (call.defaultText == nullptr)
        return queryFile(call, printBoolValue);
    if (!parseBool(call.defaultText, value))
        return usageError(call, "--default needs a boolean, not", call.defaultText);
    Invocation withDefault = call;  // the default printed as a value is
    withDefault.defaultText = boolText(value);
    return queryFile(withDefault, printBoolValue);
}

int runGetList(const Invocation& call)
{
    return queryFile(call, printList);
}
int runExists(const Invocation& call)
{
    return queryFile(call, answerExists);
}
int runSections(const Invocation& call)
{
    return queryFile(call, printSections);
}
int runKeys(const Invocation& call)
{
    return queryFile(call, printKeys);
}

int runDump(const Invocation& call)
{
    DumpFormat format = DumpFormat::kIni;
    if (call.format != nullptr && !parseDumpFormat(call.format, format))
        return usageError(call, "--format is ini, sh, json or lines, not", call.format);
    return queryFile(call, printStore);
}

// FILE and the edit options of an edit command; standard input cannot be edited.
int editWith(const Invocation& call, std::vector<Edit> edits)
{
    if (std::strcmp(call.file(), kStandardInput) == 0)
        return usageError(call, "standard input cannot be edited:", call.file());
    EditRequest request;
    request.path = call.file();
    request.edits = std::move(edits);
    request.canonical = call.canonical != nullptr;
    request.force = call.force != nullptr;
    return editFile(request);
}

int runSet(const Invocation& call)
{
    std::vector<Edit> edits;
    for (std::size_t index = 1; index + 2 < call.operands.size(); index += 3)
        edits.push_back({Edit::Kind::kSet, call.operand(index), call.operand(index + 1),
                         call.operand(index + 2)});
    return editWith(call, std::move(edits));
}

int runMerge(const Invocation& call)
{
    ConfParser other;
    const int loaded = loadStore(other, call.operands[1]);
    if (loaded == kNotFound)
        std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", call.operands[1], errorText(ENOENT));
    if (loaded != kDone)
        return kFileError;
    std::vector<Edit> edits;
    forEachEntry(
        other,
        [&edits](const std::string& section) {
            edits.push_back({Edit::Kind::kCreateSection, section, {}, {}});
        },
        [&edits](const std::string& section, const std::string& key, const std::string& value) {
            edits.push_back({Edit::Kind::kSet, section, key, value});
        });
    return editWith(call, std::move(edits));
}

int runRemoveKey(const Invocation& call)
{
    return editWith(call, {{Edit::Kind::kRemoveKey, call.operand(1), call.operand(2), {}}});
}
int runRemoveSection(const Invocation& call)
{
    return editWith(call, {{Edit::Kind::kRemoveSection, call.operand(1), {}, {}}});
}
int runEmptySection(const Invocation& call)
{
    return editWith(call, {{Edit::Kind::kEmptySection, call.operand(1), {}, {}}});
}

const Command kCommands[] = {
    {"get", "FILE SECTION KEY [--default TEXT]",
     "print the value; exit 1 when missing (with --default: the default, exit 0)", 3, 0, false,
     kDefault, runGet},
    {"get-int", "FILE SECTION KEY [--default N] [--strict]",
     "print the value's leading decimal integer, clamped to the int range; with --strict the\n"
     "      whole value must be a decimal integer within int, else exit 65; exit 1 when missing\n"
     "      (with --default: the default, exit 0)",
     3, 0, false, kDefault | kStrict, runGetInt},
    {"get-bool", "FILE SECTION KEY [--default BOOL]",
     "print true for true/yes/on/1 and false for false/no/off/0 (any case), else exit 65;\n"
     "      exit 1 when missing (with --default: the default, exit 0)",
     3, 0, false, kDefault, runGetBool},
    {"get-list", "FILE SECTION KEY [--delimiters CHARS]",
     "print the pieces of the value, one a line (default delimiters: comma, blank); exit 1\n"
     "      when missing",
     3, 0, false, kDelimiters, runGetList},
    {"exists", "FILE SECTION [KEY]",
     "print nothing; exit 0 when the section (or its key) exists, 1 when not", 2, 1, false,
     kNoOptions, runExists},
    {"sections", "FILE", "print the section names, one a line; exit 1 when FILE is missing", 1, 0,
     false, kNoOptions, runSections},
    {"keys", "FILE SECTION", "print the keys of a section, one a line; exit 1 when missing", 2, 0,
     false, kNoOptions, runKeys},
    {"dump", "FILE [--format ini|sh|json|lines]",
     "print the whole configuration: ini as it is saved; sh as NAME='VALUE' lines for eval;\n"
     "      json; lines as section.key=value; exit 1 when FILE is missing, 65 when two entries\n"
     "      map to one shell name",
     1, 0, false, kFormat, runDump},
    {"set", "FILE SECTION KEY VALUE [SECTION KEY VALUE]... [--canonical] [--force]",
     "set values, all or none; creates the sections, keys and FILE as needed", 4, 3, true,
     kEditOptions, runSet},
    {"merge", "FILE OTHER [--canonical] [--force]",
     "set every section and entry of OTHER ('-': standard input) into FILE, all or none;\n"
     "      exit 2 when OTHER is missing or does not load",
     2, 0, false, kEditOptions, runMerge},
    {"remove-key", "FILE SECTION KEY [--canonical] [--force]",
     "remove every line of a key; exit 1 when missing", 3, 0, false, kEditOptions, runRemoveKey},
    {"remove-section", "FILE SECTION [--canonical] [--force]",
     "remove a section with its keys; exit 1 when missing", 2, 0, false, kEditOptions,
     runRemoveSection},
    {"empty-section", "FILE SECTION [--canonical] [--force]",
     "remove the keys of a section, keeping the section; exit 1 when missing", 2, 0, false,
     kEditOptions, runEmptySection},
};

void printHelp()
{
    std::printf(
        "%s\n       orvaconf -h | --help | --version\n\n"
        "Reads and changes a configuration file of [section] headers and key=value lines\n"
        "through liborvautils, so that a script sees what the services see.\n\n"
        "Commands:\n",
        kUsageLine);
    for (const Command& command : kCommands)
        std::printf("  %s %s\n      %s\n", command.name, command.synopsis, command.summary);
    std::printf(
        "\nFILE '-' is standard input for the commands that only read. Options are also\n"
        "accepted as --option=VALUE. '--' ends the options, so that the arguments after it\n"
        "may begin with '--'.\n"
        "\nAn edit changes only the lines it concerns: a changed value rewrites the line the\n"
        "loader takes as key=value, a new key goes after its section's last entry, a new\n"
        "section at the end; every other line stays as it is. Before FILE is replaced, the\n"
        "new text must load to exactly the edited configuration, else nothing is written\n"
        "(exit 2). --canonical saves the whole configuration in the library's sorted form\n"
        "instead. An edit refuses (exit 2) a FILE that is not a regular file, and one with a\n"
        "line that is no comment, header or entry, unless --force is given.\n"
        "\nEdits replace FILE atomically, keeping its mode, owner and symbolic link, and hold\n"
        "an exclusive flock(2) on the directory of the file (after symbolic links) while they\n"
        "load, edit and save it. An edit that changes nothing leaves FILE untouched.\n"
        "\nExit status:\n"
        "  0   done\n"
        "  1   not found: FILE, SECTION or KEY does not exist (the get commands print the\n"
        "      default instead when --default is given)\n"
        "  2   FILE could not be loaded or saved or was refused, or standard output could not\n"
        "      be written\n"
        "  64  usage error\n"
        "  65  the value or a name cannot be given in the form asked for\n");
}

const Command* findCommand(const char* name)
{
    for (const Command& command : kCommands)
        if (std::strcmp(command.name, name) == 0)
            return &command;
    return nullptr;
}

// For the bash completion, which asks the tool instead of keeping lists of its own: the
// command names, one a line.
void listCommands()
{
    for (const Command& command : kCommands)
        std::printf("%s\n", command.name);
}

// The options that COMMAND takes, one a line, as they are typed: a flag by its name, an option
// with a value as NAME=. Exit 64 for an unknown command.
int listOptions(const char* name)
{
    const Command* command = findCommand(name);
    if (command == nullptr) {
        std::fprintf(stderr, "orvaconf: unknown command '%s'\n%s\n", name, kUsageHint);
        return kUsage;
    }
    for (const Option& option : kOptions)
        if ((command->options & option.bit) != 0)
            std::printf("%s%s\n", option.name, option.takesValue ? "=" : "");
    return kDone;
}

const Option* findOption(const char* argument, std::size_t nameLength)
{
    for (const Option& option : kOptions)
        if (std::strlen(option.name) == nameLength &&
            std::strncmp(option.name, argument, nameLength) == 0)
            return &option;
    return nullptr;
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

// Sorts the arguments after the command name into operands and options. Only arguments
// that begin with "--" are options; "--" ends them. Returns false after a line on stderr.
bool parseArguments(char** arguments, Invocation& call)
{
    bool optionsEnded = false;
    for (char** next = arguments; *next != nullptr; ++next) {
        const char* argument = *next;
        if (optionsEnded || std::strncmp(argument, "--", 2) != 0) {
            call.operands.push_back(argument);
            continue;
        }
        if (argument[2] == '\0') {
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
        if ((call.command->options & option->bit) == 0) {
            std::fprintf(stderr, "orvaconf: %s takes no option %s\n", call.command->name,
                         option->name);
            return false;
        }
        if (!option->takesValue && equals != nullptr) {
            std::fprintf(stderr, "orvaconf: option %s takes no value\n", option->name);
            return false;
        }
        const char* value = !option->takesValue ? argument
                            : equals != nullptr ? equals + 1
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
    if (!operandCountFits(*call.command, call.operands.size())) {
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
        std::fprintf(stderr, "orvaconf: no command given\n%s\n", kUsageHint);
        return kUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printHelp();
        return kDone;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("orvaconf (liborvautils) %s\n", ORVACONF_VERSION);
        return kDone;
    }
    if (std::strcmp(argv[1], "--list-commands") == 0 && argc == 2) {
        listCommands();
        return kDone;
    }
    if (std::strcmp(argv[1], "--list-options") == 0 && argc == 3)
        return listOptions(argv[2]);
    Invocation call;
    call.command = findCommand(argv[1]);
    if (call.command == nullptr) {
        std::fprintf(stderr, "orvaconf: unknown command '%s'\n%s\n", argv[1], kUsageHint);
        return kUsage;
    }
    if (!parseArguments(argv + 2, call)) {
        printUsage(*call.command);
        return kUsage;
    }
    return call.command->run(call);
}

}  // namespace

int main(int argc, char** argv)
{
    return flushOutput(runCommandLine(argc, argv));
}
