// SPDX-License-Identifier: MIT
// The check that an edited text still reads as the edited configuration, before it is written.
#pragma once

#include <orvautils/ConfParser.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvaconf {

// "" when text loads, by the library's own loader, to exactly the store edited; else where they
// first differ ("section 'a' key 'b'"), or "the whole file" when text does not load at all.
std::string reloadDifference(ORVAUtils::ConfParser& edited, std::string_view text);

// The entries whose values an edit changed, by section and key.
using ChangedValues = std::set<std::pair<std::string, std::string>>;

// Whether text provably loads to edited without loading it: edited is the store that old loads
// to with only the values of changed set, text has old's lines, and the lines that differ are
// exactly one per changed entry, each an entry line of old that reads, by the loader's own
// grammar, as the same key with the value edited holds, and is its key's last line in its
// section (the one the loader keeps). False means only that the reload must decide.
bool onlyValuesRewritten(ORVAUtils::ConfParser& edited, const ChangedValues& changed,
                         std::string_view old, std::string_view text);

}  // namespace orvaconf
