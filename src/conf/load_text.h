// SPDX-License-Identifier: MIT
// Loading a store from bytes in memory, for the library's own tools: a text read once (from
// a pipe, or a file about to be edited) is parsed by the one loader, without a path.
#pragma once

#include <orvautils/ConfParser.h>

#include <string_view>

namespace ORVAUtils {

// Loads text exactly as loadFromFile loads a file holding these bytes: the same result, the
// same messages and the same store (left empty when the text does not parse).
int loadFromText(ConfParser& store, std::string_view text);

}  // namespace ORVAUtils
