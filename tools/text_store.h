// SPDX-License-Identifier: MIT
// Bytes in memory as the library's store: a configuration read once (from standard input, or
// a file about to be edited) is loaded by the library's own loader, never by a second parser.
#pragma once

#include "common/unique_fd.h"

#include <orvautils/ConfParser.h>

#include <string>
#include <string_view>

namespace orvaconf {

// Appends everything that can be read from fd to text; false with errno set on a read error.
bool readAll(int fd, std::string& text);

// Loads stores from bytes through one anonymous memory file, made at the first load and
// reused by the next ones.
class TextLoader {
public:
    // loadFromFile on text: 1 or 0 exactly as the library answers (its message on a parse
    // failure included); 0 with errno set when the memory file cannot be made or written.
    int load(ORVAUtils::ConfParser& store, std::string_view text);

private:
    ORVAUtils::UniqueFd memory_;
};

}  // namespace orvaconf
