// SPDX-License-Identifier: MIT
// A configuration file's text as lines, edited in place so that every line an edit does not
// concern stays byte for byte. Lines are classified by the library's own line grammar.
#pragma once

#include "conf/format.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvaconf {

class ConfText {
public:
    explicit ConfText(std::string_view text);

    // The index of the first line that the loader skips although it is neither blank, comment,
    // header nor entry, or npos.
    std::size_t firstUnreadableLine() const;
    const std::string& line(std::size_t index) const { return lines_[index].text; }

    // The entry line that the loader takes (the last of repeated keys) becomes "key=value"; a
    // new key goes after the section's last entry line (or its header), a new section with
    // its key at the end of the text.
    void setValue(std::string_view section, std::string_view key, std::string_view value);
    // Appends "[section]" at the end of the text when the section has no header yet.
    void createSection(std::string_view section);
    // Removes every entry line of key in the section.
    void removeKey(std::string_view section, std::string_view key);
    // Removes the section's header and every line up to the next header.
    void removeSection(std::string_view section);
    // Removes the section's entry lines, keeping its header, comments and blank lines.
    void emptySection(std::string_view section);

    std::string text() const;

private:
    // A line without its line feed, classified once by the grammar: a section's header or an
    // entry, with the header's name or the entry's key at [nameBegin, nameBegin + nameSize).
    struct Line {
        explicit Line(std::string text);
        std::string_view name() const { return std::string_view(text).substr(nameBegin, nameSize); }
        bool isHeader() const { return kind == ORVAUtils::LineKind::Header; }
        bool isEntry() const { return kind == ORVAUtils::LineKind::Entry; }

        std::string text;
        ORVAUtils::LineKind kind;
        std::size_t nameBegin = 0;
        std::size_t nameSize = 0;
    };

    struct Range {
        std::size_t header;  // npos when the section has no header
        std::size_t end;     // one past the section's last line
    };

    Range findSection(std::string_view section) const;
    void appendLine(std::string line);
    void eraseLines(std::size_t first, std::size_t end);
    // Erases, in one pass, the entry lines of range whose key matches.
    template <typename Match>
    void eraseEntries(const Range& range, Match match);

    std::vector<Line> lines_;
    bool endsWithLineFeed_ = true;  // whether the last line has a line feed
};

}  // namespace orvaconf
