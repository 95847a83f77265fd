// SPDX-License-Identifier: MIT
// Reads a file line by line through one large block buffer, for lines of any length.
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
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool isOpen() const { return fd_.valid(); }

    // The next line: its bytes up to the first NUL byte, with the line feed when the line has
    // one and no NUL before it. The view lasts until the next call. False at the end of the
    // file and on a read error; failed() tells the two apart.
    bool next(std::string_view& line);
    bool failed() const { return failed_; }

private:
    bool refill();

    UniqueFd fd_;
    bool failed_ = false;
    std::unique_ptr<char[]> block_;  // allocated at the first read
    std::size_t begin_ = 0;          // unread part of block_: [begin_, end_)
    std::size_t end_ = 0;
    bool blockHoldsNul_ = false;
    std::string spill_;  // a line that spans blocks, gathered here
};

}  // namespace ORVAUtils
