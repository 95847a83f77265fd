// SPDX-License-Identifier: MIT
// Text from a file or a caller as it may stand in a message line on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ORVAUtils {

// Bytes outside printable ASCII, and the quote and backslash that would make the text
// ambiguous, as \xHH. With a limit, at most that many bytes of text are shown, then "...".
std::string printable(std::string_view text, std::size_t limit = std::string_view::npos);

}  // namespace ORVAUtils
