// SPDX-License-Identifier: MIT
#include "text/printable.h"

#include <cstdio>

namespace ORVAUtils {

std::string printable(std::string_view text, std::size_t limit, Quotes quotes)
{
    std::string shown;
    for (const char byte : text.substr(0, limit)) {
        // A signed char of 0xe9 would be negative, print as ffffffe9 and be cut to \xff by the
        // small buffer.
        const auto code = static_cast<unsigned char>(byte);
        const bool quoting = byte == '\'' || byte == '\\';
        if (code >= 0x20 && code < 0x7f && !(quoting && quotes == Quotes::kEscape)) {
            shown += byte;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", code);
            shown += escaped;
        }
    }
    // The limit counts input bytes, not shown ones: with limit 2, a, line feed, b gives a\x0a...
    if (text.size() > limit)
        shown += "...";
    return shown;
}

std::string placeOf(std::string_view section, const std::string_view* key)
{
    // The default escapes quotes, so a name cannot seem to end early: a'b shows as a\x27b.
    std::string place = "section '" + printable(section) + "'";
    if (key != nullptr)
        place += " key '" + printable(*key) + "'";
    return place;
}

}  // namespace ORVAUtils
