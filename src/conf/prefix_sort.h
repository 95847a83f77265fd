// SPDX-License-Identifier: MIT
// Sorting many items by a 64-bit prefix in linear time: a least-significant-digit radix sort,
// one byte a pass, that skips every byte all items share. The loader sorts a file's sections
// with it, where a comparison sort would spend most of a large load in mispredicted branches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ORVAUtils {

// Sorts items stably by their member prefix; scratch is room for one copy of them.
template <typename Item>
void radixSortByPrefix(std::vector<Item>& items, std::vector<Item>& scratch)
{
    constexpr std::size_t kBytes = sizeof(std::uint64_t);
    constexpr std::size_t kValues = 256;
    std::vector<std::array<std::size_t, kValues>> counts(kBytes);
    for (const Item& item : items)
        for (std::size_t byte = 0; byte < kBytes; ++byte)
            ++counts[byte][(item.prefix >> (8 * byte)) & 0xff];
    scratch.resize(items.size());
    for (std::size_t byte = 0; byte < kBytes; ++byte) {
        std::array<std::size_t, kValues>& starts = counts[byte];
        std::size_t next = 0;
        bool shared = false;  // every item has the same value in this byte: nothing moves
        for (std::size_t& start : starts) {
            shared = shared || start == items.size();
            const std::size_t count = start;
            start = next;
            next += count;
        }
        if (shared)
            continue;
        for (const Item& item : items)
            scratch[starts[(item.prefix >> (8 * byte)) & 0xff]++] = item;
        items.swap(scratch);
    }
}

}  // namespace ORVAUtils
