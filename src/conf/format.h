// SPDX-License-Identifier: MIT
// The grammar of one configuration line, on views into the caller's text. The loader, the
// public matchSection/matchKeyValue and anything that must predict how a line reads back use
// these same functions.
#pragma once

#include <string_view>

namespace ORVAUtils {

// The name between the brackets of a header line of at least three bytes ("[a]" -> "a",
// "[ a ]" -> " a "), untrimmed; an empty view when line is no header ("[]", "[a", " [a]").
std::string_view HeaderName(std::string_view line);

// Splits line at its first '=' into the trimmed text before and after it. False, with key
// and value untouched, when line has no '=' or the key trims to nothing.
bool SplitEntry(std::string_view line, std::string_view& key, std::string_view& value);

// Comment: a blank or comment line. Ignored: any other line that is neither header nor entry.
enum class LineKind { Ignored, Comment, Header, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Ignored;
    std::string_view name;   // Header
    std::string_view key;    // Entry
    std::string_view value;  // Entry
};

// Classifies one file line (line feed and surrounding blanks allowed): blank and comment
// lines ('#' or ';' first after trimming) are Comment, lines that are neither header nor
// entry are Ignored. The loader skips both.
ParsedLine ParseLine(std::string_view line);

}  // namespace ORVAUtils
