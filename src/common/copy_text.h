// SPDX-License-Identifier: MIT
// Copying the short texts of keys, values and lines without a call to memcpy.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace ORVAUtils {

// Copies size bytes from in to out as two overlapping fixed-size copies, which compile to a
// few plain moves; for any size from Width to twice Width.
template <std::size_t Width>
void copyOverlapping(char* out, const char* in, std::size_t size)
{
    char head[Width];
    char tail[Width];
    std::memcpy(head, in, Width);
    std::memcpy(tail, in + size - Width, Width);
    std::memcpy(out, head, Width);
    std::memcpy(out + size - Width, tail, Width);
}

// memcpy for the short keys and values of most entries, without a call. Texts over 64 bytes
// go to memcpy, whose call then costs little beside the copy.
inline void copyText(char* out, std::string_view text)
{
    const std::size_t size = text.size();
    const char* in = text.data();
    if (size >= 32 && size <= 64)
        copyOverlapping<32>(out, in, size);
    else if (size >= 16 && size < 32)
        copyOverlapping<16>(out, in, size);
    else if (size >= 8 && size < 16)
        copyOverlapping<8>(out, in, size);
    else if (size >= 4 && size < 8)
        copyOverlapping<4>(out, in, size);
    else if (size > 0)
        std::memcpy(out, in, size);
}

// The bytes that copyWithSlack may read past a text's end and write past its copy's end.
constexpr std::size_t kCopySlack = 64;

// Copies text to out. A text of at most kCopySlack bytes is copied as one block of that many
// bytes, without the branches on its length that mispredict on texts of every length; so
// kCopySlack bytes must be readable from text.data() and writable at out, whatever its size.
inline void copyWithSlack(char* out, std::string_view text)
{
    if (text.size() <= kCopySlack) {
        char block[kCopySlack];
        std::memcpy(block, text.data(), sizeof block);
        std::memcpy(out, block, sizeof block);
    } else {
        std::memcpy(out, text.data(), text.size());
    }
}

}  // namespace ORVAUtils
