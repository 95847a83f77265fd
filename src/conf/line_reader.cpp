// SPDX-License-Identifier: MIT
#include "conf/line_reader.h"

#include "common/retry.h"
#include "text/trim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace ORVAUtils {

namespace {

constexpr std::size_t kMaskBits = 64;
constexpr std::size_t kSmallestBlock = 4096;

// A line gathered across blocks is classified the plain way: one per block at most.
Line markLine(std::string_view text)
{
    const std::string_view trimmed = trimView(text);
    return {text, trimmed, trimmed.find('=')};
}

// A regular file's size, else 0.
std::size_t regularFileSize(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<std::size_t>(status.st_size);
}

// A small regular file gets a block of its size and one byte (the read that finds the end
// then needs no second block); anything else the full block.
std::size_t blockSizeFor(std::size_t fileSize)
{
    if (fileSize == 0 || fileSize >= kReadBlockSize)
        return kReadBlockSize;
    return std::max(fileSize + 1, kSmallestBlock);
}

}  // namespace

LineReader::LineReader(const char* path, ScanPath scanPath) : scanPath_(scanPath)
{
    if (path == nullptr)
        return;
    fd_.reset(retryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    if (fd_.valid())
        sizeHint_ = regularFileSize(fd_.get());
}

LineReader::LineReader(std::string_view text, ScanPath scanPath)
    : scanPath_(scanPath), memory_(true), memoryText_(text), sizeHint_(text.size())
{}

bool LineReader::refill()
{
    if (failed_)
        return false;
    if (memory_) {
        block_ = memoryText_.data();
        end_ = std::min(memoryText_.size(), kReadBlockSize);
        memoryText_.remove_prefix(end_);
    } else {
        // One block, taken at the first read and reused for every read of this load.
        if (!storage_) {
            storageSize_ = blockSizeFor(sizeHint_);
            storage_.reset(new char[storageSize_]);
            block_ = storage_.get();
        }
        const ssize_t count =
            retryOnEintr([&] { return ::read(fd_.get(), storage_.get(), storageSize_); });
        if (count < 0) {
            failed_ = true;  // EISDIR for a directory, EIO, ...
            return false;
        }
        end_ = static_cast<std::size_t>(count);
    }
    begin_ = 0;
    if (masks_.size() < masksFor(end_))
        masks_.resize(masksFor(end_));
    classifyBytes(block_, end_, masks_.data(), scanPath_);
    std::uint64_t nul = 0;
    for (std::size_t i = 0; i < masksFor(end_); ++i)
        nul |= masks_[i].nul;
    blockHoldsNul_ = nul != 0;
    return end_ > 0;
}

std::size_t LineReader::blockLines() const
{
    std::size_t lines = 0;
    for (std::size_t i = 0; i < masksFor(end_); ++i)
        lines += static_cast<std::size_t>(__builtin_popcountll(masks_[i].feed));
    return lines;
}

std::size_t LineReader::firstOf(std::uint64_t ByteMasks::*field, std::size_t from,
                                std::size_t to) const
{
    for (std::size_t at = from; at < to; at = (at / kMaskBits + 1) * kMaskBits) {
        const std::uint64_t bits = masks_[at / kMaskBits].*field >> (at % kMaskBits);
        if (bits != 0)
            return std::min(at + static_cast<std::size_t>(__builtin_ctzll(bits)), to);
    }
    return to;
}

std::size_t LineReader::lastOf(std::uint64_t ByteMasks::*field, std::size_t from,
                               std::size_t to) const
{
    for (std::size_t at = to; at > from;) {
        const std::size_t chunk = (at - 1) / kMaskBits;
        const std::size_t top = (at - 1) % kMaskBits;  // the highest bit that counts
        const std::uint64_t bits = masks_[chunk].*field & (~std::uint64_t{0} >> (63 - top));
        if (bits != 0)
            return chunk * kMaskBits + 63 - static_cast<std::size_t>(__builtin_clzll(bits));
        at = chunk * kMaskBits;
    }
    return from;
}

bool LineReader::next(Line& line)
{
    spill_.clear();
    bool started = false;  // bytes of this line were consumed (into spill_, or dropped)
    bool cut = false;      // a NUL ended the line's text; the rest up to the line feed is dropped
    for (;;) {
        if (begin_ == end_ && !refill()) {
            // End of file or read error; a last line without line feed still counts.
            if (failed_ || !started)
                return false;
            line = markLine(spill_);
            return true;
        }
        const std::size_t start = begin_;
        const std::size_t feed = firstOf(&ByteMasks::feed, start, end_);
        const bool ended = feed != end_;
        begin_ = ended ? feed + 1 : end_;
        // The line's text ends at its first NUL, else after its line feed.
        const std::size_t nul = blockHoldsNul_ ? firstOf(&ByteMasks::nul, start, begin_) : begin_;
        const std::size_t textEnd = cut ? start : std::min(nul, begin_);
        cut = cut || nul != begin_;
        const std::string_view piece(block_ + start, textEnd - start);
        if (ended && !started) {
            // The whole line lies in the block: no copy, and the masks give its marks.
            const std::size_t bodyEnd = std::min(textEnd, feed);
            const std::size_t first = firstOf(&ByteMasks::content, start, bodyEnd);
            const std::size_t last =
                first == bodyEnd ? first : lastOf(&ByteMasks::content, first, bodyEnd) + 1;
            const std::size_t equals = firstOf(&ByteMasks::equals, first, last);
            line.text = piece;
            line.trimmed = std::string_view(block_ + first, last - first);
            line.equals = equals == last ? std::string_view::npos : equals - first;
            return true;
        }
        spill_.append(piece);
        started = true;
        if (ended) {
            line = markLine(spill_);
            return true;
        }
    }
}

}  // namespace ORVAUtils
