// SPDX-License-Identifier: MIT
// The text that the two_streams helper writes on each stream, so the benchmark can check it.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// bytes of lines of 64 bytes, letters running from first; different first letters tell the
// streams apart.
inline std::string streamText(char first, std::size_t bytes)
{
    std::string text(bytes, '\n');
    for (std::size_t i = 0; i < bytes; ++i) {
        if (i % 64 != 63)
            text[i] = static_cast<char>(first + (i / 64 + i % 64) % 26);
    }
    return text;
}

}  // namespace bench
