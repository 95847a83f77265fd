// SPDX-License-Identifier: MIT
// ConfParser's construction, destruction and plain lookups, and how a section's key table is
// built from the entries of a file.
#include "conf/table.h"

#include <cstdint>

namespace ORVAUtils {

namespace {

// An entry's place in the sort: its position in file order, and its key's first eight bytes
// big-endian and zero-padded, so that most comparisons are one integer comparison instead of
// a memcmp call on strings spread over the heap.
struct SortKey {
    std::uint64_t prefix;
    std::size_t position;
};

std::uint64_t keyPrefix(std::string_view key)
{
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return prefix;
}

}  // namespace

KeyTable KeyTable::fromFileOrder(std::vector<Entry>& entries)
{
    // Positions are sorted rather than the entries themselves: moving a pair of strings costs
    // far more, and each entry is then moved once, to its place. Equal keys sort by position,
    // so the last of each run is the one kept.
    std::vector<SortKey> order(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        order[i] = {keyPrefix(entries[i].first), i};
    std::sort(order.begin(), order.end(), [&entries](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const int compared = entries[a.position].first.compare(entries[b.position].first);
        return compared < 0 || (compared == 0 && a.position < b.position);
    });
    KeyTable table;
    table.entries_.reserve(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        Entry& entry = entries[order[i].position];
        if (i + 1 < order.size() && entries[order[i + 1].position].first == entry.first)
            continue;
        table.entries_.push_back(std::move(entry));
    }
    // Only repeated keys leave room unused; give it back.
    if (table.entries_.size() < entries.size())
        table.entries_.shrink_to_fit();
    entries.clear();
    return table;
}

ConfParser::ConfParser() : table_(std::make_unique<SectionTable>()) {}

ConfParser::~ConfParser() = default;

int ConfParser::hasSection(const std::string& section)
{
    return table_->sections.count(section) != 0 ? 1 : 0;
}

int ConfParser::getValue(const std::string& section, const std::string& key, std::string& value)
{
    const std::string* stored = findEntry(*table_, section, key);
    if (stored == nullptr)
        return 0;
    value = *stored;
    return 1;
}

}  // namespace ORVAUtils
