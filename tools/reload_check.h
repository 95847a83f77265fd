// SPDX-License-Identifier: MIT
// The check that an edited text still reads as the edited configuration, before it is written.
#pragma once

#include <orvautils/ConfParser.h>

#include <string>
#include <string_view>

namespace orvaconf {

// "" when text loads, by the library's own loader, to exactly the store edited; else where they
// first differ ("section 'a' key 'b'"), or "the whole file" when text does not load at all.
std::string reloadDifference(ORVAUtils::ConfParser& edited, std::string_view text);

}  // namespace orvaconf
