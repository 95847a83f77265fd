// SPDX-License-Identifier: MIT
// The lines of a configuration text as the library's loader splits and reads them: at each
// line feed, each line up to its first NUL byte, classified by the library's own grammar.
// The text model and the load report both walk a text through this one function.
#pragma once

#include "conf/format.h"

#include <cstddef>
#include <string_view>

namespace orvaconf {

struct TextLine {
    std::size_t number = 0;  // from 1
    std::size_t begin = 0;   // the offset of its first byte in the text
    std::size_t end = 0;     // the offset after its line feed (the text's size for the last)
    std::string_view text;   // without its line feed
    ORVAUtils::ParsedLine parsed;

    bool isHeader() const { return parsed.kind == ORVAUtils::LineKind::kHeader; }
    bool isEntry() const { return parsed.kind == ORVAUtils::LineKind::kEntry; }
    bool isSkipped() const { return parsed.kind == ORVAUtils::LineKind::kIgnored; }
    // A blank line: nothing but spaces, tabs or a CR.
    bool isBlank() const
    {
        return parsed.kind == ORVAUtils::LineKind::kComment &&
               text.find_first_not_of(" \t\r") == std::string_view::npos;
    }
};

// Calls visit(const TextLine&) for every line of text in order, until visit returns false.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit)
{
    TextLine line;
    while (line.end < text.size()) {
        line.begin = line.end;
        const std::size_t feed = text.find('\n', line.begin);
        const std::size_t stop = feed == std::string_view::npos ? text.size() : feed;
        line.end = feed == std::string_view::npos ? text.size() : feed + 1;
        line.text = text.substr(line.begin, stop - line.begin);
        ++line.number;
        line.parsed = ORVAUtils::parseLine(line.text.substr(0, line.text.find('\0')));
        if (!visit(static_cast<const TextLine&>(line)))
            return;
    }
}

}  // namespace orvaconf
