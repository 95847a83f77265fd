// SPDX-License-Identifier: MIT
// Bytes in memory as the library's store: a configuration read once (from standard input, or
// a file about to be edited) is loaded by the library's own loader, never by a second parser.
#pragma once

#include <orvautils/ConfParser.h>

#include <string>
#include <string_view>

namespace orvaconf {

// Appends everything that can be read from fd to text; false with errno set on a read error.
bool readAll(int fd, std::string& text);

// loadFromFile on text, through an anonymous memory file: 1 or 0 exactly as the library
// answers (its message on a parse failure included); 0 with errno set when the memory file
// cannot be made or written.
int loadText(ORVAUtils::ConfParser& store, std::string_view text);

}  // namespace orvaconf
