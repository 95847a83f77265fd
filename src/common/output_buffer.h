// SPDX-License-Identifier: MIT
// Writing a long text made of many short pieces through one small buffer, reused: the pieces
// are gathered in it and handed on each time it fills, so the text is never held whole and
// the buffer stays in the cache.
#pragma once

#include "common/copy_text.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <string_view>

namespace ORVAUtils {

// How much text is gathered before it is handed on: large enough that a write call per
// buffer costs little, small enough to stay in a core's cache.
constexpr std::size_t kOutputBufferSize = std::size_t{256} * 1024;

// Gathers text for sink, a callable bool(std::string_view) that takes a piece of the text
// and returns false (errno set) when it cannot. A piece longer than the buffer goes to sink
// as it is, after what was gathered before it.
template <typename Sink>
class OutputBuffer {
public:
    // Check ready(): the buffer may be missing for lack of memory.
    explicit OutputBuffer(Sink sink)
        : sink_(sink),
          buffer_(new (std::nothrow) char[kOutputBufferSize + kCopySlack]),
          next_(buffer_.get())
    {}

    // False (errno ENOMEM) where the buffer could not be allocated; nothing may be added then.
    bool ready() const
    {
        if (buffer_)
            return true;
        errno = ENOMEM;
        return false;
    }

    // Adds text; false when sink failed.
    bool append(std::string_view text)
    {
        return put(text, [](char* out, std::string_view piece) { copyText(out, piece); });
    }
    // Adds text, kCopySlack bytes of which may be read past its end (copyWithSlack).
    bool appendWithSlack(std::string_view text)
    {
        return put(text, [](char* out, std::string_view piece) { copyWithSlack(out, piece); });
    }

    // Hands what was gathered to sink; false when sink failed.
    bool flush()
    {
        const std::string_view gathered(buffer_.get(),
                                        static_cast<std::size_t>(next_ - buffer_.get()));
        next_ = buffer_.get();
        return gathered.empty() || sink_(gathered);
    }

private:
    template <typename Copy>
    bool put(std::string_view text, Copy copy)
    {
        const std::size_t left =
            kOutputBufferSize - static_cast<std::size_t>(next_ - buffer_.get());
        if (text.size() > left) {
            if (!flush())
                return false;
            if (text.size() > kOutputBufferSize)
                return sink_(text);
        }
        // The kCopySlack bytes after the buffer take a block copy of a piece that ends at its end.
        copy(next_, text);
        next_ += text.size();
        return true;
    }

    Sink sink_;
    std::unique_ptr<char[]> buffer_;
    char* next_;  // the end of the gathered text
};

}  // namespace ORVAUtils
