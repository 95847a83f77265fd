// SPDX-License-Identifier: MIT
// ConfParser's construction, destruction and plain lookups, and the section table.
#include "conf/table.h"
namespace ORVAUtils {

KeyTable* SectionTable::findSection(std::string_view name)
{
    const auto found = index.find(name);
    return found != index.end() ? found->second : nullptr;
}

KeyTable& SectionTable::findOrCreateSection(std::string_view name, bool& created)
{
    created = false;
    if (KeyTable* keys = findSection(name))
        return *keys;
    const auto position = sections.emplace(name, KeyTable()).first;
    try {
        index.emplace(position->first, &position->second);
    } catch (...) {
        sections.erase(position);
        throw;
    }
    created = true;
    return position->second;
}

bool SectionTable::removeSection(std::string_view name)
{
    const auto found = sections.find(name);
    if (found == sections.end())
        return false;
    dropEntries(found->second);
    index.erase(found->first);
    sections.erase(found);
    compactIfWasteful();
    return true;
}

void SectionTable::emptySection(KeyTable& keys)
{
    dropEntries(keys);
    keys.clear();
    compactIfWasteful();
}

std::optional<std::string_view> SectionTable::findEntry(std::string_view section,
                                                        std::string_view key)
{
    KeyTable* keys = findSection(section);
    const Entry* entry = keys != nullptr ? keys->find(key) : nullptr;
    if (entry == nullptr)
        return std::nullopt;
    return readRecord(entry->record).value;
}

void SectionTable::setValue(std::string_view section, std::string_view key, std::string_view value,
                            bool create)
{
    KeyTable* keys = findSection(section);
    const std::uint64_t prefix = keyPrefix(key);
    KeyTable::Place place{0, 0, false};
    if (keys != nullptr) {
        place = keys->locate(prefix, key);
        // An existing entry is overwritten whatever create says.
        if (place.found) {
            Entry& entry = keys->at(place);
            const char* record = arena.add(key, value, false);
            arena.drop(entry.record);
            entry.record = record;
            compactIfWasteful();
            return;
        }
    }
    if (!create)
        return;
    // Section first, then the entry: the section stays created if a later allocation fails.
    if (keys == nullptr) {
        bool created = false;
        keys = &findOrCreateSection(section, created);
        place = keys->locate(prefix, key);
    }
    keys->insert(place, {prefix, arena.add(key, value, false)});
}

void SectionTable::swap(SectionTable& other) noexcept
{
    sections.swap(other.sections);
    index.swap(other.index);
    arena.swap(other.arena);
}

void SectionTable::dropEntries(const KeyTable& keys)
{
    keys.forEach([this](const Entry& entry) {
        arena.drop(entry.record);
        return true;
    });
}

void SectionTable::compactIfWasteful()
{
    if (!arena.mostlyDropped())
        return;
    // All new records are made before any entry changes: a failed allocation leaves the store
    // in its old arena, untouched.
    Arena compacted;
    std::vector<const char*> records;
    for (const auto& section : sections) {
        section.second.forEach([&](const Entry& entry) {
            const Record read = readRecord(entry.record);
            records.push_back(compacted.add(read.key, read.value, read.readsBack));
            return true;
        });
    }
    auto next = records.begin();
    for (auto& section : sections) {
        section.second.forEach([&next](Entry& entry) {
            entry.record = *next++;
            return true;
        });
    }
    arena.swap(compacted);
}

ConfParser::ConfParser() : table_(std::make_unique<SectionTable>()) {}

ConfParser::~ConfParser() = default;

int ConfParser::hasSection(const std::string& section)
{
    return table_->findSection(section) != nullptr ? 1 : 0;
}

int ConfParser::getValue(const std::string& section, const std::string& key, std::string& value)
{
    const std::optional<std::string_view> stored = table_->findEntry(section, key);
    if (stored)
        value.assign(*stored);
    return stored ? 1 : 0;
}

}  // namespace ORVAUtils
