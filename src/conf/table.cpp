// ConfParser's construction, destruction and plain lookups, and how a section's key table is
// built from the entries of a file.
#include "conf/table.h"

#include <iterator>

namespace ORVAUtils {

KeyTable KeyTable::fromFileOrder(std::vector<Entry>& entries)
{
    // Stable: equal keys stay in file order, so the last of each run is the one to keep.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    auto kept = entries.begin();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        const auto next = std::next(entry);
        if (next != entries.end() && next->first == entry->first)
            continue;
        if (kept != entry)
            *kept = std::move(*entry);
        ++kept;
    }
    // Built from the range rather than moved, so its capacity is exactly its size.
    KeyTable table;
    table.entries_.assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(kept));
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
