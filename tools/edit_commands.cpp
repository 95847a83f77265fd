// SPDX-License-Identifier: MIT
#include "edit_commands.h"

#include "access_names.h"
#include "edit_file.h"
#include "error_text.h"
#include "status.h"
#include "text/trim.h"
#include "whole_store.h"

#include <orvautils/ConfParser.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orvaconf {
namespace {

// The longest wait for the edit lock, in seconds: digits, optionally a '.' and more digits,
// from 0 to a day. Nothing else (no sign, exponent, hexadecimal or blank) is a wait.
bool parseWait(const char* text, double& seconds)
{
    constexpr double kLongestWait = 86400;
    const char* at = text;
    auto digits = [&at] {
        const char* first = at;
        while (*at >= '0' && *at <= '9')
            ++at;
        return at != first;
    };
    if (!digits() || (*at == '.' && (++at, !digits())) || *at != '\0')
        return false;
    seconds = std::strtod(text, nullptr);
    return seconds <= kLongestWait;
}

// A backup's suffix makes one name with FILE's, and another than FILE's.
bool isBackupSuffix(const char* suffix)
{
    return *suffix != '\0' && std::strchr(suffix, '/') == nullptr;
}

// FILE and the edit options of an edit command; standard input cannot be edited.
int editWith(const Invocation& call, std::vector<Edit> edits)
{
    if (std::strcmp(call.file(), kStandardInput) == 0)
        return usageError(call, "standard input cannot be edited:", call.file());
    EditRequest request;
    if (call.wait != nullptr && !parseWait(call.wait, request.waitSeconds))
        return usageError(call, "--wait needs a number of seconds from 0 to 86400, not", call.wait);
    if (call.backup != nullptr && !isBackupSuffix(call.backup))
        return usageError(call, "--backup needs a suffix without '/', not", call.backup);
    if (call.mode != nullptr && !(request.mode = parseMode(call.mode)))
        return usageError(call, "--mode needs octal digits up to 7777, not", call.mode);
    if (call.owner != nullptr && !(request.owner = parseUser(call.owner)))
        return usageError(call, "--owner needs a user's name or number, not", call.owner);
    if (call.group != nullptr && !(request.group = parseGroup(call.group)))
        return usageError(call, "--group needs a group's name or number, not", call.group);
    request.path = call.file();
    request.canonical = call.canonical != nullptr;
    // The loader trims every value it reads: the text's edit sets it as it reads back. The
    // writer's form keeps it as given.
    if (!request.canonical)
        for (Edit& edit : edits)
            edit.value = ORVAUtils::trimView(edit.value);
    request.edits = std::move(edits);
    request.force = call.force != nullptr;
    request.dryRun = call.dryRun != nullptr;
    request.diff = call.diff != nullptr;
    request.report = call.report != nullptr;
    request.backupSuffix = call.backup;
    request.quiet = call.quiet != nullptr;
    request.uncomment = call.uncomment != nullptr;
    return editFile(request);
}

// The words of standard input, each ended by a NUL byte, into words: kDone; kUsage when the
// input ends inside a word or a triple, kFileError when it cannot be read, both after a line.
int readTriples(const Invocation& call, std::vector<std::string>& words)
{
    std::string input;
    if (const int read = readText(kStandardInput, input); read != kDone)
        return read;
    for (std::size_t start = 0, end = 0; start < input.size(); start = end + 1) {
        end = input.find('\0', start);
        if (end == std::string::npos)
            break;
        words.emplace_back(input, start, end - start);
    }
    if ((!input.empty() && input.back() != '\0') || words.size() % 3 != 0) {
        std::fprintf(stderr,
                     "orvaconf: standard input ends inside a SECTION KEY VALUE triple (each word "
                     "ends with a NUL byte); nothing written\n");
        printUsage(*call.command);
        return kUsage;
    }
    return kDone;
}

// The edits that merge OTHER: every section and entry it holds, in its byte-wise order. Its
// store goes once they are made, before FILE is read. kDone, or kFileError after a line.
int mergeEdits(const Invocation& call, std::vector<Edit>& edits)
{
    ORVAUtils::ConfParser other;
    const int loaded = loadStore(other, call.operands[1], call.quiet != nullptr);
    if (loaded == kNotFound)
        std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", call.operands[1], errorText(ENOENT));
    if (loaded != kDone)
        return kFileError;
    forEachEntry(
        other,
        [&edits](const std::string& section) {
            edits.push_back({Edit::Kind::kCreateSection, section, {}, {}});
        },
        [&edits](const std::string& section, const std::string& key, const std::string& value) {
            edits.push_back({Edit::Kind::kSet, section, key, value});
        });
    return kDone;
}

}  // namespace

int runSet(const Invocation& call)
{
    std::vector<std::string> words;
    if (call.stdinTriples == nullptr)
        words.assign(call.operands.begin() + 1, call.operands.end());
    else if (const int read = readTriples(call, words); read != kDone)
        return read;
    std::vector<Edit> edits;
    for (std::size_t index = 0; index + 2 < words.size(); index += 3)
        edits.push_back({Edit::Kind::kSet, std::move(words[index]), std::move(words[index + 1]),
                         std::move(words[index + 2])});
    return editWith(call, std::move(edits));
}

int runMerge(const Invocation& call)
{
    std::vector<Edit> edits;
    if (const int read = mergeEdits(call, edits); read != kDone)
        return read;
    return editWith(call, std::move(edits));
}

int runCreateSection(const Invocation& call)
{
    return editWith(call, {{Edit::Kind::kCreateSection, call.operand(1), {}, {}}});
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

}  // namespace orvaconf
