// SPDX-License-Identifier: MIT
// Text from a file or a caller as it may stand in a message line on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ORVAUtils {

// Whether the quote and the backslash are escaped too: they make a quoted text ambiguous,
// while an unquoted one (the loader's messages) keeps them as they are.
enum class Quotes { kEscape, kKeep };

// Bytes outside printable ASCII (and, with Quotes::kEscape, the quote and backslash) as \xHH.
// With a limit, at most that many bytes of text are shown, then "...".
std::string printable(std::string_view text, std::size_t limit = std::string_view::npos,
                      Quotes quotes = Quotes::kEscape);
inline std::string printable(std::string_view text, Quotes quotes)
{
    return printable(text, std::string_view::npos, quotes);
}

// Where an entry or a section is, as messages name it: "section 'S' key 'K'", or "section 'S'"
// without a key; both names printable.
std::string placeOf(std::string_view section, const std::string_view* key = nullptr);
inline std::string placeOf(std::string_view section, std::string_view key)
{
    return placeOf(section, &key);
}

}  // namespace ORVAUtils
