// SPDX-License-Identifier: MIT
// Sorting many items by a 64-bit prefix in place: a most-significant-byte-first radix sort
// (American flag sort). The loader sorts a file's sections with it, where a comparison sort
// would spend most of a large load in mispredicted branches, and without a second array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ORVAUtils {

// Sorts [first, last) by the member prefix, then as sortRest(first, last) orders items whose
// prefixes are equal. Each pass counts the items of each value of one byte of the prefix,
// swaps every item into the range of its value, and sorts each range on the next byte; a range
// of a few items, and one whose prefixes are all equal, goes to sortRest, which must order
// it fully. The recursion is at most eight passes deep.
template <typename Item, typename SortRest>
void radixSortByPrefix(Item* first, Item* last, const SortRest& sortRest, int byte = 7)
{
    constexpr std::ptrdiff_t kFew = 64;  // a comparison sort orders this many for less
    constexpr std::size_t kValues = 256;
    if (last - first <= kFew || byte < 0) {
        sortRest(first, last);
        return;
    }
    const unsigned shift = 8 * static_cast<unsigned>(byte);
    const auto valueOf = [shift](const Item& item) {
        return static_cast<std::size_t>((item.prefix >> shift) & 0xff);
    };
    std::size_t counts[kValues] = {};
    for (Item* item = first; item != last; ++item)
        ++counts[valueOf(*item)];
    Item* next[kValues];  // where the next item of each value goes
    Item* at = first;
    for (std::size_t value = 0; value < kValues; ++value) {
        next[value] = at;
        at += counts[value];
    }
    at = first;
    for (std::size_t value = 0; value < kValues; ++value) {
        Item* const end = at + counts[value];
        // Each item taken out of this range is swapped into its own value's range until the
        // one that belongs here comes back.
        while (next[value] != end) {
            Item moving = std::move(*next[value]);
            for (std::size_t target = valueOf(moving); target != value; target = valueOf(moving))
                std::swap(moving, *next[target]++);
            *next[value]++ = std::move(moving);
        }
        at = end;
    }
    at = first;
    for (const std::size_t count : counts) {
        if (count > 1)
            radixSortByPrefix(at, at + count, sortRest, byte - 1);
        at += count;
    }
}

}  // namespace ORVAUtils
