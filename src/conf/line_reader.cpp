// SPDX-License-Identifier: MIT
// Block-wise line reading: one read(2) per block, lines handed out as views into the block.
#include "conf/line_reader.h"

#include "common/retry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ORVAUtils {

LineReader::LineReader(const char* path)
{
    if (path == nullptr)
        return;
    fd_.reset(retryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
}

LineReader::LineReader(std::string_view text)
    : memory_(true), block_(text.data()), end_(text.size())
{
    blockHoldsNul_ = end_ != 0 && std::memchr(block_, '\0', end_) != nullptr;
}

bool LineReader::refill()
{
    if (failed_ || memory_)
        return false;
    // From the heap on purpose: a request this large makes glibc first merge the small chunks
    // freed before (such as a table just released), so the table built next is laid out in
    // order, and a process that reloads keeps loading as fast as the first time.
    if (!storage_) {
        storage_.reset(new char[kReadBlockSize]);
        block_ = storage_.get();
    }
    const ssize_t count =
        retryOnEintr([&] { return ::read(fd_.get(), storage_.get(), kReadBlockSize); });
    if (count < 0) {
        failed_ = true;  // EISDIR for a directory, EIO, ...
        return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(count);
    // One search per block instead of one per line: NUL bytes are rare.
    blockHoldsNul_ = std::memchr(block_, '\0', end_) != nullptr;
    return count > 0;
}

bool LineReader::next(std::string_view& line)
{
    spill_.clear();
    bool started = false;  // bytes of this line were consumed (into spill_, or dropped)
    bool cut = false;      // a NUL ended the line's text; the rest up to the line feed is dropped
    for (;;) {
        if (begin_ == end_ && !refill()) {
            // End of file or read error; a last line without line feed still counts.
            if (failed_ || !started)
                return false;
            line = spill_;
            return true;
        }
        const char* start = block_ + begin_;
        const std::size_t available = end_ - begin_;
        const void* feed = std::memchr(start, '\n', available);
        const std::size_t length =
            feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1
                            : available;
        begin_ += length;

        std::string_view piece(start, cut ? 0 : length);
        if (const void* nul =
                blockHoldsNul_ ? std::memchr(piece.data(), '\0', piece.size()) : nullptr) {
            piece =
                piece.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
            cut = true;
        }
        if (feed != nullptr && !started) {
            line = piece;  // the whole line lies in the block: no copy
            return true;
        }
        spill_.append(piece);
        started = true;
        if (feed != nullptr) {
            line = spill_;
            return true;
        }
    }
}

}  // namespace ORVAUtils
