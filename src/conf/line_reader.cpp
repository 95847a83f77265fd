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

// The number of bits set in bits, without the library call that a build for any x86-64
// processor makes of the builtin.
std::size_t bitCount(std::uint64_t bits)
{
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<std::size_t>((bits * 0x0101010101010101u) >> 56);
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
    struct stat status {};
    if (!fd_.valid() || ::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    sizeHint_ = static_cast<std::size_t>(status.st_size);
    // The size of a file that holds blocks on its file system counts its bytes; that of a
    // file without (those of /proc and /sys) may not, and such files are read to a read of 0.
    sizeTrusted_ = status.st_blocks > 0;
}

LineReader::LineReader(std::string_view text, ScanPath scanPath)
    : scanPath_(scanPath), memory_(true), memoryText_(text), sizeHint_(text.size())
{}

bool LineReader::readBlock()
{
    if (!storage_) {
        blockSize_ = blockSizeFor(sizeHint_);
        const std::size_t maskCount = masksFor(blockSize_);
        storage_.reset(
            new ByteMasks[maskCount + (blockSize_ + sizeof(ByteMasks) - 1) / sizeof(ByteMasks)]);
        masks_ = storage_.get();
        readBlock_ = reinterpret_cast<char*>(masks_ + maskCount);
        block_ = readBlock_;
    }
    const ssize_t count = retryOnEintr([&] { return ::read(fd_.get(), readBlock_, blockSize_); });
    if (count < 0) {
        failed_ = true;  // EISDIR for a directory, EIO, ...
        return false;
    }
    end_ = static_cast<std::size_t>(count);
    bytesRead_ += end_;
    // A read that returns less than asked, with every byte of a trusted size read, ends the
    // file: the read of 0 that would follow is left out. A file that grows or shrinks meanwhile
    // fails the test and is read on, as any other.
    atKnownEnd_ = sizeTrusted_ && end_ < blockSize_ && bytesRead_ == sizeHint_;
    return true;
}

bool LineReader::refill()
{
    if (failed_ || atKnownEnd_)
        return false;
    if (memory_) {
        if (!storage_) {
            blockSize_ = std::min(memoryText_.size(), kReadBlockSize);
            storage_.reset(new ByteMasks[masksFor(blockSize_)]);
            masks_ = storage_.get();
        }
        block_ = memoryText_.data();
        end_ = std::min(memoryText_.size(), kReadBlockSize);
        memoryText_.remove_prefix(end_);
    } else if (!readBlock()) {
        return false;
    }
    begin_ = 0;
    classifyBytes(block_, end_, masks_, scanPath_);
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
        lines += bitCount(masks_[i].feed);
    return lines;
}

template <std::uint64_t ByteMasks::*Field>
std::size_t LineReader::firstOf(std::size_t from, std::size_t to) const
{
    for (std::size_t at = from; at < to; at = (at / kMaskBits + 1) * kMaskBits) {
        const std::uint64_t bits = masks_[at / kMaskBits].*Field >> (at % kMaskBits);
        if (bits != 0)
            return std::min(at + static_cast<std::size_t>(__builtin_ctzll(bits)), to);
    }
    return to;
}

template <std::uint64_t ByteMasks::*Field>
std::size_t LineReader::lastOf(std::size_t from, std::size_t to) const
{
    for (std::size_t at = to; at > from;) {
        const std::size_t chunk = (at - 1) / kMaskBits;
        const std::size_t top = (at - 1) % kMaskBits;  // the highest bit that counts
        const std::uint64_t bits = masks_[chunk].*Field & (~std::uint64_t{0} >> (63 - top));
        if (bits != 0)
            return chunk * kMaskBits + 63 - static_cast<std::size_t>(__builtin_clzll(bits));
        at = chunk * kMaskBits;
    }
    return from;
}

inline void LineReader::markInBlock(Line& line, std::size_t start, std::size_t bodyEnd,
                                    std::size_t textEnd) const
{
    // Most lines begin and end with content: one bit test each finds their edges then.
    const auto isContent = [this](std::size_t at) {
        return ((masks_[at / kMaskBits].content >> (at % kMaskBits)) & 1) != 0;
    };
    const std::size_t first =
        start < bodyEnd && isContent(start) ? start : firstOf<&ByteMasks::content>(start, bodyEnd);
    const std::size_t last = first == bodyEnd ? first
                             : isContent(bodyEnd - 1)
                                 ? bodyEnd
                                 : lastOf<&ByteMasks::content>(first, bodyEnd) + 1;
    const std::size_t equals = firstOf<&ByteMasks::equals>(first, last);
    line.text = std::string_view(block_ + start, textEnd - start);
    line.trimmed = std::string_view(block_ + first, last - first);
    line.equals = equals == last ? std::string_view::npos : equals - first;
}

bool LineReader::nextInBlock(Line& line)
{
    if (begin_ == end_ || blockHoldsNul_)
        return false;
    const std::size_t start = begin_;
    const std::size_t feed = firstOf<&ByteMasks::feed>(start, end_);
    if (feed == end_)
        return false;
    begin_ = feed + 1;
    markInBlock(line, start, feed, begin_);
    return true;
}

bool LineReader::next(Line& line)
{
    if (nextInBlock(line))
        return true;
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
        const std::size_t feed = firstOf<&ByteMasks::feed>(start, end_);
        const bool ended = feed != end_;
        begin_ = ended ? feed + 1 : end_;
        // The line's text ends at its first NUL, else after its line feed.
        const std::size_t nul = blockHoldsNul_ ? firstOf<&ByteMasks::nul>(start, begin_) : begin_;
        const std::size_t textEnd = cut ? start : std::min(nul, begin_);
        cut = cut || nul != begin_;
        if (ended && !started) {
            // The whole line lies in the block: no copy, and the masks give its marks.
            markInBlock(line, start, std::min(textEnd, feed), textEnd);
            return true;
        }
        spill_.append(block_ + start, textEnd - start);
        started = true;
        if (ended) {
            line = markLine(spill_);
            return true;
        }
    }
}

}  // namespace ORVAUtils
