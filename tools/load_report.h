// SPDX-License-Identifier: MIT
// What the loader makes of a file's lines, told by line number: a byte-order mark it does not
// read, the lines it skips unread and the lines that fail the load. The library's loader gives
// the verdict of a command's load; this names the lines, walking the text with the same
// grammar, and check takes its whole verdict from that walk.
#pragma once

#include <orvautils/ConfParser.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvaconf {

struct ReportOptions {
    std::FILE* out = stderr;            // nullptr: only counted
    const char* prefix = "orvaconf: ";  // before every line written
    bool skipped = true;                // a line for a byte-order mark and each skipped line
    bool failures = false;              // a line for each line that fails the load
    bool everyFailure = false;          // all of them, not only the first (which ends a load)
    bool valueComments = false;         // a note for each value that holds " #" or " ;"
};

struct LineFindings {
    std::size_t skipped = 0;
    std::size_t failures = 0;
    // The first failing line alone (with the header it repeats): the library's loader gives
    // the same message for it as for the whole text.
    std::string firstFailure;
};

// Writes, for name's text, as asked: a note when it begins with a UTF-8 byte-order mark; a line
// for each line that the loader skips although it is no comment, header or entry (with a hint
// after a header followed by more text); a line for each line that fails the load (an entry
// before the first header, a section again); a note for each value that looks as if it carried
// a comment. In line order.
LineFindings reportLines(const char* name, std::string_view text, const ReportOptions& options);

// Loads text, the bytes of the file called name, into store with the library's loader; true
// when it loads. When it does not, after the library's message: unless quiet, what
// reportLines tells before the failing line; then that line and its cause (or a line naming
// the file).
bool loadReported(ORVAUtils::ConfParser& store, const char* name, std::string_view text,
                  bool quiet);

// The note on stderr for a text that begins with a UTF-8 byte-order mark; nothing for others.
void noteByteOrderMark(const char* name, std::string_view text);

}  // namespace orvaconf
