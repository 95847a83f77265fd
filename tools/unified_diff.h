// SPDX-License-Identifier: MIT
// A unified diff of two texts, exact for any bytes, so that patch(1) applied to the old text
// gives the new one, and line for line what diff -u prints: the same steps choose the lines
// removed and added where several shortest diffs exist. Lines that the other text lacks are
// set aside first (so a diff of many changed values costs time in proportion to the lines),
// the rest is compared by Myers' search from both ends, bounded in time where it grows long,
// and each run of changes is then moved to the end of a block of equal lines.
#pragma once

#include <string_view>

namespace orvaconf {

// Prints to standard output the diff of oldText to newText under the headers "--- label" and
// "+++ label", in hunks with three lines of context as diff -u writes them; nothing when the
// texts are equal.
void printUnifiedDiff(std::string_view label, std::string_view oldText, std::string_view newText);

}  // namespace orvaconf
