// SPDX-License-Identifier: MIT
// One call of orvaconf as parsed from its command line, for the files that run commands.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvaconf {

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
    const char* quiet = nullptr;
    const char* prefix = nullptr;
    // The edit commands' own.
    const char* dryRun = nullptr;
    const char* diff = nullptr;
    const char* backup = nullptr;  // the suffix
    const char* wait = nullptr;
    const char* report = nullptr;
    const char* mode = nullptr;
    const char* owner = nullptr;
    const char* group = nullptr;
    const char* stdinTriples = nullptr;  // set --stdin: the triples come from standard input
    const char* uncomment = nullptr;

    const char* file() const { return operands[0]; }
    std::string operand(std::size_t index) const { return operands[index]; }
};

// FILE "-" of a read command.
inline constexpr char kStandardInput[] = "-";

// Writes the command's usage line to stderr.
void printUsage(const Command& command);

// Writes "orvaconf: MESSAGE 'TEXT'" and the command's usage line to stderr; returns kUsage.
int usageError(const Invocation& call, const char* message, const char* text);

}  // namespace orvaconf
