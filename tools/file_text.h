// SPDX-License-Identifier: MIT
// Reading a configuration file's bytes into memory, for the library's loader to parse from
// there. A regular file is read up to the size it had when it was looked at (or to its end,
// where it shrank meanwhile): one that another process keeps growing is never read for ever.
#pragma once

#include <cstddef>
#include <string>

namespace orvaconf {

// Reads a regular file of size bytes (as fstat gave it), from the descriptor's position, into
// text: at most size bytes, fewer where it ends first, in one call where it can, into memory
// of its own size; false with errno set on a read error.
bool readRegularFile(int fd, std::size_t size, std::string& text);

// Appends what fd holds to text: for a regular file, what lies between the descriptor's
// position and the file's size now (readRegularFile); for a pipe or a terminal, everything up
// to its end. False with errno set; EISDIR for a directory.
bool readDescriptor(int fd, std::string& text);

// The whole file at path into text: 0, or the errno of the open or read that failed (EISDIR
// for a directory).
int readPath(const char* path, std::string& text);

}  // namespace orvaconf
