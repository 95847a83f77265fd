// SPDX-License-Identifier: MIT
// A unified diff of two texts, exact for any bytes, so that patch(1) applied to the old text
// gives the new one. Myers' greedy shortest edit script over the lines between the texts'
// common head and tail: the lines an edit changes are few, so the script is short; where it
// would be long (past kMaxDistance), the middle is given as removed and added whole, which
// patch applies as well.
#pragma once

#include <string_view>

namespace orvaconf {

// Prints to standard output the diff of oldText to newText under the headers "--- label" and
// "+++ label", in hunks with three lines of context as diff -u writes them; nothing when the
// texts are equal.
void printUnifiedDiff(std::string_view label, std::string_view oldText, std::string_view newText);

}  // namespace orvaconf
