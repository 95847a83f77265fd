// SPDX-License-Identifier: MIT
// Comparing the short names and keys of lookups for equality without a call to memcmp.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ORVAUtils {

// a == b. Texts of up to 16 bytes, as most names and keys are, are compared as two
// overlapping words (or halves, or bytes) read inside both; longer ones by memcmp.
inline bool sameText(std::string_view a, std::string_view b)
{
    const std::size_t size = a.size();
    if (size != b.size())
        return false;
    const char* x = a.data();
    const char* y = b.data();
    const auto differ = [x, y](std::size_t at, auto word) {
        decltype(word) left = 0;
        decltype(word) right = 0;
        std::memcpy(&left, x + at, sizeof left);
        std::memcpy(&right, y + at, sizeof right);
        return left ^ right;
    };
    if (size >= 8 && size <= 16)
        return (differ(0, std::uint64_t{}) | differ(size - 8, std::uint64_t{})) == 0;
    if (size >= 4 && size < 8)
        return (differ(0, std::uint32_t{}) | differ(size - 4, std::uint32_t{})) == 0;
    if (size < 4) {
        for (std::size_t i = 0; i < size; ++i)
            if (x[i] != y[i])
                return false;
        return true;
    }
    return std::memcmp(x, y, size) == 0;
}

}  // namespace ORVAUtils
