// SPDX-License-Identifier: MIT
// The grammar of one configuration line, on views into the caller's text, in both directions:
// how the loader reads a line, and which lines the saver may write because they read back as
// written. The loader, the public matchSection/matchKeyValue and the saver use these same
// functions, so the grammar changes here alone.
#pragma once

#include "text/trim.h"

#include <cstddef>
#include <string_view>

namespace ORVAUtils {

// The name between the brackets of a header line of at least three bytes ("[a]" -> "a",
// "[ a ]" -> " a "), untrimmed; an empty view when line is no header ("[]", "[a", " [a]").
inline std::string_view headerName(std::string_view line)
{
    if (line.size() < 3 || line.front() != '[' || line.back() != ']')
        return std::string_view();
    return line.substr(1, line.size() - 2);
}

inline bool isCommentStart(char byte)
{
    return byte == '#' || byte == ';';
}

// Splits line at its first '=' into the trimmed text before and after it. False, with key
// and value untouched, when line has no '=' or the key trims to nothing.
bool splitEntry(std::string_view line, std::string_view& key, std::string_view& value);

// kComment: a blank line, or one whose first byte after trimming is '#' or ';'. kIgnored: any
// other line that is neither header nor entry. The loader skips both.
enum class LineKind { kIgnored, kComment, kHeader, kEntry };

struct ParsedLine {
    LineKind kind = LineKind::kIgnored;
    std::string_view name;   // kHeader
    std::string_view key;    // kEntry
    std::string_view value;  // kEntry
};

// Classifies one file line (line feed and surrounding blanks allowed).
ParsedLine parseLine(std::string_view line);
// parseLine of a line already trimmed, whose first '=' is at offset equals (npos: none), as
// the loader's scan finds them. Inline: the loader calls it once a line.
inline ParsedLine parseTrimmed(std::string_view text, std::size_t equals)
{
    // isTrimByte, in one comparison for the bytes above the space, which most lines hold
    // around their '='.
    const auto trims = [](char byte) {
        return static_cast<unsigned char>(byte) <= ' ' && isTrimByte(byte);
    };
    ParsedLine parsed;
    if (text.empty() || isCommentStart(text.front())) {
        parsed.kind = LineKind::kComment;
        return parsed;
    }
    parsed.name = headerName(text);
    if (!parsed.name.empty()) {
        parsed.kind = LineKind::kHeader;
    } else if (equals != std::string_view::npos && equals != 0) {
        // splitEntry's result on a trimmed line, whose first and last bytes are no trim bytes:
        // only the key's end and the value's start can need trimming, and the key, which
        // begins with the line's first byte, is empty only when the '=' is that byte.
        std::size_t keyEnd = equals;
        while (keyEnd > 1 && trims(text[keyEnd - 1]))
            --keyEnd;
        std::size_t valueStart = equals + 1;
        while (valueStart < text.size() && trims(text[valueStart]))
            ++valueStart;
        parsed.kind = LineKind::kEntry;
        parsed.key = text.substr(0, keyEnd);
        parsed.value = text.substr(valueStart);
    }
    return parsed;
}

// Why the line "[name]" would not read back as a header with this name, or nullptr.
const char* sectionProblem(std::string_view name);

// Why the line "key=value" would not read back as an entry with this key and the value
// (trimmed), or nullptr.
const char* entryProblem(std::string_view key, std::string_view value);

}  // namespace ORVAUtils
