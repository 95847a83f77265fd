// SPDX-License-Identifier: MIT
// The store's two-level table, shared by the loader, queries, editing and saving.
#pragma once

#include <orvautils/ConfParser.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ORVAUtils {

// One section's entries in one array sorted by key. std::string_view compares bytes as
// unsigned values and a proper prefix first: exactly the byte-wise table order. Lookups are a
// binary search over adjacent memory, and a load builds each section with one sort, without
// an allocation per entry for a tree node. Adding a key to an existing section costs time
// linear in the section's size (the entries after it move up one place).
class KeyTable {
public:
    using Entry = std::pair<std::string, std::string>;

    KeyTable() = default;
    // Takes entries in file order and keeps, of equal keys, the last one (a later line wins).
    // entries is left empty, its capacity kept for the next section.
    static KeyTable fromFileOrder(std::vector<Entry>& entries);

    // The value stored under key, or nullptr. A three-way search: a hit ends at the comparison
    // that finds it, without a separate test for equality.
    std::string* find(std::string_view key)
    {
        std::size_t low = 0;
        std::size_t high = entries_.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            const int compared = std::string_view(entries_[middle].first).compare(key);
            if (compared == 0)
                return &entries_[middle].second;
            if (compared < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return nullptr;
    }

    // The value stored under key, inserted empty at its sorted place when missing.
    std::string& findOrInsert(std::string_view key)
    {
        const auto position = lowerBound(key);
        if (position != entries_.end() && position->first == key)
            return position->second;
        return entries_.emplace(position, std::string(key), std::string())->second;
    }

    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<Entry>::iterator lowerBound(std::string_view key)
    {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const Entry& entry, std::string_view wanted) {
                                    return std::string_view(entry.first) < wanted;
                                });
    }

    std::vector<Entry> entries_;
};

// A few thousand sections at most in practice: a tree keeps adding one cheap.
using SectionMap = std::map<std::string, KeyTable, std::less<>>;

struct SectionTable {
    SectionMap sections;
};

// The value of section/key, through which it may be overwritten, or nullptr when missing.
// Never inserts anything.
inline std::string* findEntry(SectionTable& table, std::string_view section, std::string_view key)
{
    const auto found = table.sections.find(section);
    return found != table.sections.end() ? found->second.find(key) : nullptr;
}

}  // namespace ORVAUtils
