// SPDX-License-Identifier: MIT
// Text from a file or the command line as it may stand in a message on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace orvaconf {

// Bytes outside printable ASCII, and the quote and backslash that would make the text
// ambiguous, as \xHH; at most limit bytes of text are shown, then "...".
std::string printable(std::string_view text, std::size_t limit = 200);

// The system's text for an errno value.
const char* errorText(int code);

}  // namespace orvaconf
