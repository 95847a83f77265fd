// SPDX-License-Identifier: MIT
// Reading a whole stream into memory, for the library's loader to parse from there.
#pragma once

#include <string>

namespace orvaconf {

// Appends everything that can be read from fd to text; false with errno set on a read error.
bool readAll(int fd, std::string& text);

}  // namespace orvaconf
