// SPDX-License-Identifier: MIT
// The lines of a configuration text as the library's loader splits and reads them: at each
// line feed, each line up to its first NUL byte, classified by the library's own grammar.
// The text model, the reload check and the load report all walk a text through LineWalk.
#pragma once

#include "conf/format.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvaconf {

struct TextLine {
    std::size_t number = 0;  // from 1
    std::size_t begin = 0;   // the offset of its first byte in the text
    std::size_t end = 0;     // the offset after its line feed (the text's size for the last)
    std::string_view text;   // without its line feed
    std::string_view whole;  // with it
    ORVAUtils::ParsedLine parsed;

    std::size_t index() const { return number - 1; }
    // The line as the loader reads it: up to its first NUL byte.
    std::string_view loaded() const { return text.substr(0, text.find('\0')); }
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

// The lines of a text, one after another.
class LineWalk {
public:
    explicit LineWalk(std::string_view text) : text_(text) {}

    bool done() const { return line_.end >= text_.size(); }
    // The next line; call only while not done.
    const TextLine& next()
    {
        line_.begin = line_.end;
        const std::size_t feed = text_.find('\n', line_.begin);
        const std::size_t stop = feed == std::string_view::npos ? text_.size() : feed;
        line_.end = feed == std::string_view::npos ? text_.size() : feed + 1;
        line_.text = text_.substr(line_.begin, stop - line_.begin);
        line_.whole = text_.substr(line_.begin, line_.end - line_.begin);
        ++line_.number;
        line_.parsed = ORVAUtils::parseLine(line_.loaded());
        return line_;
    }

private:
    std::string_view text_;
    TextLine line_;
};

// Calls visit(const TextLine&) for every line of text in order, until visit returns false.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit)
{
    for (LineWalk walk(text); !walk.done();)
        if (!visit(walk.next()))
            return;
}

// The names of text's header lines, in file order, as views into text. They are counted
// first, so that they take memory of their number alone: a file of tiny sections has millions.
inline std::vector<std::string_view> headerNames(std::string_view text)
{
    std::size_t count = 0;
    forEachLine(text, [&count](const TextLine& line) {
        count += line.isHeader() ? 1 : 0;
        return true;
    });
    std::vector<std::string_view> names;
    names.reserve(count);
    forEachLine(text, [&names](const TextLine& line) {
        if (line.isHeader())
            names.push_back(line.parsed.name);
        return true;
    });
    return names;
}

}  // namespace orvaconf
