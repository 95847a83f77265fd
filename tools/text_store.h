// SPDX-License-Identifier: MIT
// Reading a whole stream or file into memory, for the library's loader to parse from there.
#pragma once

#include <cstddef>
#include <string>

namespace orvaconf {

// Appends everything that can be read from fd to text; false with errno set on a read error.
bool readAll(int fd, std::string& text);

// Reads a regular file of size bytes (as fstat gave it) into text, in one call where it has not
// grown, and into memory of its own size, not a doubled one; false with errno set.
bool readRegularFile(int fd, std::size_t size, std::string& text);

// The whole file at path into text: 0, or the errno of the open or read that failed (EISDIR
// for a directory).
int readPath(const char* path, std::string& text);

}  // namespace orvaconf
