// SPDX-License-Identifier: MIT
#include "read_commands.h"

#include "conf/load_text.h"
#include "dump_format.h"
#include "error_text.h"
#include "load_report.h"
#include "output.h"
#include "status.h"
#include "text_lines.h"
#include "whole_store.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvaconf {

using ORVAUtils::ConfParser;

namespace {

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

void reportMissing(const char* path)
{
    std::fprintf(stderr, "orvaconf: %s: %s\n", path, errorText(ENOENT));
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
// key is: the get commands then print their --default, the others say so.
int queryFile(const Invocation& call, int (*query)(ConfParser&, const Invocation&))
{
    ConfParser store;
    const int loaded = loadStore(store, call.file(), call.quiet != nullptr);
    if (loaded == kFileError)
        return loaded;
    if (loaded == kNotFound && call.defaultText == nullptr)
        reportMissing(call.file());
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
    const int status = dumpStore(store, format, call.prefix);
    if (status == kFileError)
        std::fprintf(stderr, "orvaconf: cannot write %s to standard output\n", call.file());
    return status;
}

}  // namespace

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
// Silent on a missing FILE, as test -e is: the status is the answer.
int runExists(const Invocation& call)
{
    ConfParser store;
    const int loaded = loadStore(store, call.file(), call.quiet != nullptr);
    return loaded == kDone ? answerExists(store, call) : loaded;
}
// The names are taken from the text's header lines, once the library has loaded it (so each
// is one of its sections, and none repeats), and the store is released first: a file of tiny
// sections has millions, and they are never held twice. In the store's byte-wise order.
int runSections(const Invocation& call)
{
    std::string text;
    {
        ConfParser store;
        const int loaded = loadStore(store, call.file(), call.quiet != nullptr, text);
        if (loaded == kNotFound)
            reportMissing(call.file());
        if (loaded != kDone)
            return loaded;
    }
    std::vector<std::string_view> names = headerNames(text);
    std::sort(names.begin(), names.end());
    for (const std::string_view name : names) {
        printText(name);
        printText("\n");
    }
    return kDone;
}
int runKeys(const Invocation& call)
{
    return queryFile(call, printKeys);
}

int runDump(const Invocation& call)
{
    DumpFormat format = DumpFormat::kIni;
    if (call.format != nullptr && !parseDumpFormat(call.format, format))
        return usageError(call, ("--format is " + dumpFormatNames(", ", " or ") + ", not").c_str(),
                          call.format);
    if (call.prefix != nullptr && format != DumpFormat::kShell)
        return usageError(call, "--prefix names shell variables; it needs --format sh, not",
                          call.format != nullptr ? call.format : "ini");
    if (call.prefix != nullptr && !isShellNameStart(call.prefix))
        return usageError(call,
                          "--prefix must begin a shell name (a letter or '_', then letters, "
                          "digits, '_'), not",
                          call.prefix);
    return queryFile(call, printStore);
}

// Lists every line that the loader skips, every line that fails the load and every value that
// looks as if it carried a comment; exit 0 when there is none of the first two, 1 when lines
// are skipped, 2 when FILE does not load. The verdict is the walk's, from the text alone: no
// store is made, so a file of millions of sections costs little more than its text.
int runCheck(const Invocation& call)
{
    std::string text;
    const int read = readText(call.file(), text);
    if (read == kNotFound)
        reportMissing(call.file());
    if (read != kDone)
        return kFileError;
    ReportOptions options;
    options.prefix = "";
    options.failures = true;
    options.everyFailure = true;
    options.valueComments = true;
    options.out = nullptr;
    const LineFindings findings = reportLines(fileName(call.file()), text, options);
    // The library's own message first, as a load of the whole text would write it.
    ConfParser failing;
    if (findings.failures != 0)
        ORVAUtils::loadFromText(failing, findings.firstFailure);
    if (call.quiet == nullptr) {
        options.out = stdout;
        reportLines(fileName(call.file()), text, options);
    }
    if (findings.failures != 0)
        return kFileError;
    return findings.skipped != 0 ? kNotFound : kDone;
}

}  // namespace orvaconf
