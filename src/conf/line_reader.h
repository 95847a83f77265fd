// SPDX-License-Identifier: MIT
// Reads a file line by line through one large block buffer, for lines of any length, or the
// same lines from text already in memory.
#pragma once

#include "common/unique_fd.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ORVAUtils {

// The size of each read: a 16 MiB file takes a few hundred reads, and a block stays in cache.
inline constexpr std::size_t kReadBlockSize = std::size_t{128} * 1024;

class LineReader {
public:
    // Opens path read-only and close-on-exec; isOpen() tells whether that worked.
    explicit LineReader(const char* path);
    // Reads the lines of text, which must outlive the reader; nothing is copied.
    explicit LineReader(std::string_view text);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool isOpen() const { return fd_.valid() || memory_; }

    // The next line: its bytes up to the first NUL byte, with the line feed when the line has
    // one and no NUL before it. The view lasts until the next call. False at the end of the
    // file and on a read error; failed() tells the two apart.
    bool next(std::string_view& line);
    bool failed() const { return failed_; }

private:
    bool refill();

    UniqueFd fd_;
    bool memory_ = false;  // the text is the one block, not read from fd_
    bool failed_ = false;
    std::unique_ptr<char[]> storage_;  // fd_'s block, allocated at the first read
    const char* block_ = nullptr;
    std::size_t begin_ = 0;  // unread part of block_: [begin_, end_)
    std::size_t end_ = 0;
    bool blockHoldsNul_ = false;
    std::string spill_;  // a line that spans blocks, gathered here
};

}  // namespace ORVAUtils
