// SPDX-License-Identifier: MIT
// Reads a file line by line through one large block buffer, for lines of any length, or the
// same lines from text already in memory. Each block is classified once (conf/byte_classes.h),
// and every line comes with its trim edges and its first '=' found from those masks. One
// read(2) per block, and none to find the end of a regular file once all the bytes its size
// gave are in; lines are handed out as views into the block.
#pragma once

#include "common/unique_fd.h"
#include "conf/byte_classes.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ORVAUtils {

// The size of each read: a 16 MiB file takes a few hundred reads, and a block stays in cache.
// Text in memory is taken in windows of the same size.
inline constexpr std::size_t kReadBlockSize = std::size_t{128} * 1024;

struct Line {
    // The line's bytes up to the first NUL byte, with the line feed when the line has one and
    // no NUL before it.
    std::string_view text;
    // text without the trim-set bytes at its ends.
    std::string_view trimmed;
    // The offset of the first '=' in trimmed, or npos.
    std::size_t equals;
};

class LineReader {
public:
    // Opens path read-only and close-on-exec; isOpen() tells whether that worked.
    explicit LineReader(const char* path, ScanPath scanPath = bestScanPath());
    // Reads the lines of text, which must outlive the reader; nothing is copied but the
    // lines that span two windows.
    explicit LineReader(std::string_view text, ScanPath scanPath = bestScanPath());
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool isOpen() const { return fd_.valid() || memory_; }
    // The bytes to come: the text's size, a regular file's size when opened, else 0.
    std::size_t sizeHint() const { return sizeHint_; }

    // The next line; its views last until the next call. False at the end of the file and
    // on a read error; failed() tells the two apart.
    bool next(Line& line);
    bool failed() const { return failed_; }
    // The number of line feeds in the block read last: the whole file's for a small one.
    std::size_t blockLines() const;
    // The number of bytes in that block.
    std::size_t blockBytes() const { return end_; }

private:
    bool refill();
    // Reads fd_'s next block into storage_; false on a read error.
    bool readBlock();
    // The next line when the block holds it whole, without NUL bytes: most lines. False, with
    // nothing consumed, otherwise.
    bool nextInBlock(Line& line);
    // Sets line to the bytes [start, textEnd) of the block, whose body (before any line feed)
    // ends at bodyEnd, with its marks from the masks.
    void markInBlock(Line& line, std::size_t start, std::size_t bodyEnd, std::size_t textEnd) const;
    // The first byte in [from, to) of the class that Field marks, or to.
    template <std::uint64_t ByteMasks::*Field>
    std::size_t firstOf(std::size_t from, std::size_t to) const;
    // The last byte in [from, to) of that class; there must be one.
    template <std::uint64_t ByteMasks::*Field>
    std::size_t lastOf(std::size_t from, std::size_t to) const;

    UniqueFd fd_;
    ScanPath scanPath_;
    bool memory_ = false;  // the text is read from memoryText_, not from fd_
    bool failed_ = false;
    // The file's end is known to be reached: every byte of its size is read, by a read that
    // returned less than asked (see refill).
    bool atKnownEnd_ = false;
    bool sizeTrusted_ = false;     // the size fstat gave counts the file's bytes
    std::string_view memoryText_;  // the part of the text after the current window
    // The masks of a block and, after them, fd_'s block itself: one allocation, made at the
    // first read and reused for every read of this load.
    std::unique_ptr<ByteMasks[]> storage_;
    ByteMasks* masks_ = nullptr;  // the classes of the block's bytes
    char* readBlock_ = nullptr;   // fd_'s block, in storage_
    std::size_t blockSize_ = 0;   // the largest block: what a read asks for, or a window's size
    std::size_t sizeHint_ = 0;
    std::size_t bytesRead_ = 0;  // from fd_, in all
    const char* block_ = nullptr;
    std::size_t begin_ = 0;  // unread part of block_: [begin_, end_)
    std::size_t end_ = 0;
    bool blockHoldsNul_ = false;
    std::string spill_;  // a line that spans blocks, gathered here
};

}  // namespace ORVAUtils
