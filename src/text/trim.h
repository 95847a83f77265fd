// The one trim set of the library (space, tab, carriage return, line feed), on views, so the
// loader can trim lines in place and TrimString copies only its result.
#pragma once

#include <string_view>

namespace ORVAUtils {

inline constexpr std::string_view kTrimSet = " \t\r\n";

inline std::string_view TrimView(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kTrimSet);
    if (first == std::string_view::npos)
        return std::string_view();
    const std::size_t last = text.find_last_not_of(kTrimSet);
    return text.substr(first, last - first + 1);
}

}  // namespace ORVAUtils
