// SPDX-License-Identifier: MIT
// The one trim set of the library (space, tab, carriage return, line feed), on views, so the
// loader can trim lines in place and TrimString copies only its result.
#pragma once

#include <string_view>

namespace ORVAUtils {

// The trim set, in the order the string helpers name it; the loader's vector scans loop over
// the same table.
inline constexpr char kTrimBytes[] = {' ', '\t', '\r', '\n'};

inline constexpr bool isTrimByte(char c)
{
    // A loop, not std::any_of, which is constexpr only from C++20.
    for (const char trim : kTrimBytes)  // NOLINT(readability-use-anyofallof)
        if (c == trim)
            return true;
    return false;
}

inline std::string_view trimView(std::string_view text)
{
    std::size_t first = 0;
    std::size_t end = text.size();
    while (first < end && isTrimByte(text[first]))
        ++first;
    while (end > first && isTrimByte(text[end - 1]))
        --end;
    return text.substr(first, end - first);
}

}  // namespace ORVAUtils
