// SPDX-License-Identifier: MIT
// orvaconf: reads and changes configuration files through liborvautils, for shell scripts.
//
// Output goes through stdio only: the tool is started once per query, and <iostream> would
// add the standard streams' initialisation to every start.
#include "directory_lock.h"

#include <orvautils/ConfParser.h>

#include <fcntl.h>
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

// Exit statuses that scripts branch on.
enum Status : int { kDone = 0, kNotFound = 1, kFileError = 2, kUsage = 64 };

enum OptionBit : unsigned { kNoOptions = 0, kDefault = 1, kDelimiters = 2 };

struct Command;

struct Invocation {
    const Command* command = nullptr;
    std::vector<const char*> operands;  // FILE first, then the command's own arguments
    const char* defaultText = nullptr;
    const char* delimiters = nullptr;

    const char* file() const { return operands[0]; }
    std::string operand(std::size_t index) const { return operands[index]; }
};

struct Command {
    const char* name;
    const char* synopsis;  // what follows the name in the usage line
    const char* summary;
    std::size_t operandCount;
    unsigned options;
    int (*run)(const Invocation&);
};

struct Option {
    const char* name;
    OptionBit bit;
    const char* Invocation::*field;
};

const Option kOptions[] = {
    {"--default", kDefault, &Invocation::defaultText},
    {"--delimiters", kDelimiters, &Invocation::delimiters},
};

const char kUsageLine[] = "usage: orvaconf COMMAND FILE [ARGUMENT...]";
// The hint after a usage error that no single command's usage line fits.
const char kUsageHint[] = "usage: orvaconf COMMAND FILE [ARGUMENT...]  (see orvaconf --help)";

void printUsage(const Command& command)
{
    std::fprintf(stderr, "usage: orvaconf %s %s\n", command.name, command.synopsis);
}

// Writes a value and a line feed; values never hold a line feed or a NUL byte.
void printLine(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void printLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        printLine(line);
}

// Loads path into store: kDone, kNotFound when the file does not exist, or kFileError after
// a line on stderr that names the file. The library has already printed why a parse failed;
// an open or read failure it reports with no message, so the reason is found out here.
int loadStore(ConfParser& store, const char* path)
{
    if (store.loadFromFile(path))
        return kDone;
    struct stat info;
    int reason = 0;
    if (stat(path, &info) != 0) {
        if (errno == ENOENT)
            return kNotFound;
        reason = errno;
    } else if (S_ISDIR(info.st_mode)) {
        reason = EISDIR;
    } else {
        // O_NONBLOCK: a FIFO in place of the file must not hang the diagnosis.
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            reason = errno;
        else
            close(fd);
    }
    if (reason != 0)
        std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", path, std::strerror(reason));
    else
        std::fprintf(stderr, "orvaconf: cannot load %s\n", path);
    return kFileError;
}

// The fallback of get and get-int when the file, section or key is missing.
int printDefaultOrNotFound(const char* defaultText)
{
    if (defaultText == nullptr)
        return kNotFound;
    printLine(defaultText);
    return kDone;
}

// Loads FILE and answers query on it. A missing file is "not found", as a missing section or
// key is: get and get-int then print their --default.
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

int printValue(ConfParser& store, const Invocation& call)
{
    std::string value;
    if (!store.getValue(call.operand(1), call.operand(2), value))
        return printDefaultOrNotFound(call.defaultText);
    printLine(value);
    return kDone;
}

int printInt(ConfParser& store, const Invocation& call)
{
    std::string value;
    if (!store.getValue(call.operand(1), call.operand(2), value))
        return printDefaultOrNotFound(call.defaultText);
    std::printf("%d\n", store.getInt(call.operand(1), call.operand(2), 0));
    return kDone;
}

int printList(ConfParser& store, const Invocation& call)
{
    std::string value;
    if (!store.getValue(call.operand(1), call.operand(2), value))
        return kNotFound;
    std::vector<std::string> pieces;
    store.getOptions(call.operand(1), call.operand(2),
                     call.delimiters != nullptr ? call.delimiters : ", ", pieces);
    printLines(pieces);
    return kDone;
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
    if (!store.saveFile(stdout)) {
        std::fprintf(stderr, "orvaconf: cannot write %s to standard output\n", call.file());
        return kFileError;
    }
    return kDone;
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

int runGet(const Invocation& call)
{
    return queryFile(call, printValue);
}

int runGetInt(const Invocation& call)
{
    if (call.defaultText != nullptr && !isInteger(call.defaultText)) {
        std::fprintf(stderr, "orvaconf: --default needs an integer, not '%s'\n", call.defaultText);
        printUsage(*call.command);
        return kUsage;
    }
    return queryFile(call, printInt);
}

int runGetList(const Invocation& call)
{
    return queryFile(call, printList);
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
    return queryFile(call, printStore);
}

enum class Edit { kChanged, kUnchanged, kNotFound };

// Loads, edits and saves the file under the directory lock, so that concurrent orvaconf
// edits of one file never lose each other's changes. A missing file starts an empty store
// (set creates it); an edit that changes nothing leaves the file untouched.
int editFile(const Invocation& call, Edit (*edit)(ConfParser&, const Invocation&))
{
    orvaconf::DirectoryLock lock;
    if (!lock.acquire(call.file())) {
        std::fprintf(stderr, "orvaconf: cannot lock directory %s for %s: %s\n",
                     lock.directory().c_str(), call.file(), std::strerror(errno));
        return kFileError;
    }
    ConfParser store;
    if (loadStore(store, call.file()) == kFileError)
        return kFileError;
    switch (edit(store, call)) {
        case Edit::kNotFound:
            return kNotFound;
        case Edit::kUnchanged:
            return kDone;
        case Edit::kChanged:
            break;
    }
    if (!store.saveFile(call.file())) {
        std::fprintf(stderr, "orvaconf: cannot save %s\n", call.file());
        return kFileError;
    }
    return kDone;
}

Edit setEntry(ConfParser& store, const Invocation& call)
{
    const std::string section = call.operand(1);
    const std::string key = call.operand(2);
    const std::string value = call.operand(3);
    std::string current;
    if (store.getValue(section, key, current) && current == value)
        return Edit::kUnchanged;
    store.setValue(section, key, value, true);
    return Edit::kChanged;
}

Edit removeSection(ConfParser& store, const Invocation& call)
{
    if (!store.hasSection(call.operand(1)))
        return Edit::kNotFound;
    store.removeSection(call.operand(1));
    return Edit::kChanged;
}

Edit emptySection(ConfParser& store, const Invocation& call)
{
    if (!store.hasSection(call.operand(1)))
        return Edit::kNotFound;
    if (store.enumSectionKeys(call.operand(1)).empty())
        return Edit::kUnchanged;
    store.emptySection(call.operand(1));
    return Edit::kChanged;
}

int runSet(const Invocation& call)
{
    return editFile(call, setEntry);
}
int runRemoveSection(const Invocation& call)
{
    return editFile(call, removeSection);
}
int runEmptySection(const Invocation& call)
{
    return editFile(call, emptySection);
}

const Command kCommands[] = {
    {"get", "FILE SECTION KEY [--default TEXT]", "print the value", 3, kDefault, runGet},
    {"get-int", "FILE SECTION KEY [--default N]",
     "print the value's leading decimal integer, clamped to the int range", 3, kDefault, runGetInt},
    {"get-list", "FILE SECTION KEY [--delimiters CHARS]",
     "print the pieces of the value, one a line (default delimiters: comma, blank)", 3, kDelimiters,
     runGetList},
    {"sections", "FILE", "print the section names, one a line", 1, kNoOptions, runSections},
    {"keys", "FILE SECTION", "print the keys of a section, one a line", 2, kNoOptions, runKeys},
    {"dump", "FILE", "print the whole configuration as it is saved", 1, kNoOptions, runDump},
    {"set", "FILE SECTION KEY VALUE",
     "set a value; creates the section, the key and FILE as needed", 4, kNoOptions, runSet},
    {"remove-section", "FILE SECTION", "remove a section with its keys", 2, kNoOptions,
     runRemoveSection},
    {"empty-section", "FILE SECTION", "remove the keys of a section, keeping the section", 2,
     kNoOptions, runEmptySection},
};

void printHelp()
{
    std::printf(
        "%s\n       orvaconf --help | --version\n\n"
        "Reads and changes a configuration file of [section] headers and key=value lines\n"
        "through liborvautils, so that a script sees what the services see.\n\n"
        "Commands:\n",
        kUsageLine);
    for (const Command& command : kCommands)
        std::printf("  %s %s\n      %s\n", command.name, command.synopsis, command.summary);
    std::printf(
        "\nOptions are also accepted as --option=VALUE. '--' ends the options, so that the\n"
        "arguments after it may begin with '--'.\n"
        "\nset, remove-section and empty-section replace FILE atomically, keeping its mode,\n"
        "owner and symbolic link, and hold an exclusive flock(2) on the directory of the\n"
        "file (after symbolic links) while they load, edit and save it. An edit that\n"
        "changes nothing leaves FILE untouched.\n"
        "\nExit status:\n"
        "  0   done\n"
        "  1   not found: FILE, SECTION or KEY does not exist (get and get-int print\n"
        "      the default instead when --default is given)\n"
        "  2   FILE could not be loaded or saved, or standard output could not be written\n"
        "  64  usage error\n");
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
        const char* value = equals != nullptr ? equals + 1 : *++next;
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
    if (call.operands.size() != call.command->operandCount) {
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
        std::fprintf(stderr, "orvaconf: cannot write standard output: %s\n", std::strerror(errno));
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
    if (std::strcmp(argv[1], "--help") == 0) {
        printHelp();
        return kDone;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("orvaconf (liborvautils) %s\n", ORVACONF_VERSION);
        return kDone;
    }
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
