// SPDX-License-Identifier: MIT
// What the loader makes of a file's lines, told by line number: the lines it skips unread
// and the lines that fail the load. The library's loader gives the verdict; this names the
// lines, walking the text once with the same grammar.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace orvaconf {

struct ReportOptions {
    std::FILE* out = stderr;            // nullptr: only counted
    const char* prefix = "orvaconf: ";  // before every line written
    bool skipped = true;                // a line for each skipped line
    bool failures = false;              // a line for each line that fails the load
    bool everyFailure = false;          // all of them, not only the first (which ends a load)
};

struct LineFindings {
    std::size_t skipped = 0;
    std::size_t failures = 0;
};

// Writes, for name's text, one line for each line that the loader skips although it is no
// comment, header or entry (with a hint after a header followed by more text) and, as asked,
// for each line that fails the load: an entry before the first header, a section again.
LineFindings reportLines(const char* name, std::string_view text, const ReportOptions& options);

// After the library's message on a text that does not load: the line on stderr that names
// the first failing line and its cause.
void explainLoadFailure(const char* name, std::string_view text);

}  // namespace orvaconf
