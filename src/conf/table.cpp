// SPDX-License-Identifier: MIT
#include "conf/table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ORVAUtils {

SectionIndex::Section* SectionIndex::find(std::string_view name, std::uint64_t code) const
{
    if (slots_.empty())
        return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(code);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.section == nullptr)
            return nullptr;
        if (slot.code == code && slot.section->first == name)
            return slot.section;
    }
}

void SectionIndex::reserve(std::size_t count)
{
    // At most seven eighths full, so that a probe ends soon at a free slot.
    if (count * 8 <= slots_.size() * 7)
        return;
    std::size_t size = slots_.empty() ? kFirstSize : slots_.size() * 2;
    while (count * 8 > size * 7)
        size *= 2;
    std::vector<Slot> grown(size, Slot{0, nullptr});
    grown.swap(slots_);
    for (const Slot& slot : grown)
        if (slot.section != nullptr)
            place(slot);
}

void SectionIndex::place(const Slot& slot) noexcept
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(slot.code);
    while (slots_[at].section != nullptr)
        at = (at + 1) & mask;
    slots_[at] = slot;
}

void SectionIndex::insert(std::uint64_t code, Section& section) noexcept
{
    place({code, &section});
    ++used_;
}

void SectionIndex::erase(std::string_view name, std::uint64_t code) noexcept
{
    if (slots_.empty())
        return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(code);
    for (;; at = (at + 1) & mask) {
        if (slots_[at].section == nullptr)
            return;
        if (slots_[at].code == code && slots_[at].section->first == name)
            break;
    }
    // Backward shift: each later slot of the probe sequence whose home lies at or before the
    // freed slot moves into it, so no probe ever stops short at the gap.
    for (std::size_t next = (at + 1) & mask; slots_[next].section != nullptr;
         next = (next + 1) & mask) {
        const std::size_t fromHome = (next - home(slots_[next].code)) & mask;
        if (fromHome >= ((next - at) & mask)) {
            slots_[at] = slots_[next];
            at = next;
        }
    }
    slots_[at] = Slot{0, nullptr};
    --used_;
}

void SectionIndex::swap(SectionIndex& other) noexcept
{
    slots_.swap(other.slots_);
    std::swap(used_, other.used_);
}

KeyTable* SectionTable::findSection(std::string_view name)
{
    SectionIndex::Section* found = index_.find(name, SectionIndex::hash(name));
    return found != nullptr ? &found->second : nullptr;
}

KeyTable& SectionTable::findOrCreateSection(std::string_view name, bool& created)
{
    const std::uint64_t code = SectionIndex::hash(name);
    created = false;
    if (SectionIndex::Section* found = index_.find(name, code))
        return found->second;
    index_.reserveOne();
    SectionIndex::Section& section = *sections_.emplace(name, KeyTable()).first;
    index_.insert(code, section);
    created = true;
    return section.second;
}

void SectionTable::appendSection(SectionMap::node_type&& section)
{
    const std::uint64_t code = SectionIndex::hash(section.key());
    index_.reserveOne();
    index_.insert(code, *sections_.insert(sections_.end(), std::move(section)));
}

bool SectionTable::removeSection(std::string_view name)
{
    const auto found = sections_.find(name);
    if (found == sections_.end())
        return false;
    dropEntries(found->second);
    index_.erase(found->first, SectionIndex::hash(found->first));
    sections_.erase(found);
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
            const char* record = arena_.add(key, value, false);
            arena_.drop(entry.record);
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
    keys->insert(place, {prefix, arena_.add(key, value, false)});
}

void SectionTable::swap(SectionTable& other) noexcept
{
    sections_.swap(other.sections_);
    index_.swap(other.index_);
    arena_.swap(other.arena_);
}

void SectionTable::dropEntries(const KeyTable& keys)
{
    keys.forEach([this](const Entry& entry) {
        arena_.drop(entry.record);
        return true;
    });
}

void SectionTable::compactIfWasteful()
{
    if (!arena_.mostlyDropped())
        return;
    // All new records are made before any entry changes: a failed allocation leaves the store
    // in its old arena, untouched.
    Arena compacted;
    std::vector<const char*> records;
    for (const auto& section : sections_) {
        section.second.forEach([&](const Entry& entry) {
            const Record read = readRecord(entry.record);
            records.push_back(compacted.add(read.key, read.value, read.readsBack));
            return true;
        });
    }
    auto next = records.begin();
    for (auto& section : sections_) {
        section.second.forEach([&next](Entry& entry) {
            entry.record = *next++;
            return true;
        });
    }
    arena_.swap(compacted);
}

ConfParser::ConfParser() : table_(std::make_unique<SectionTable>()) {}

// Loads path; a store that could not be loaded says so, once, in the form callers know.
ConfParser::ConfParser(const char* path) : table_(std::make_unique<SectionTable>())
{
    if (loadFromFile(path) == 0)
        std::fprintf(stderr, "Failed to parse %s\n", path != nullptr ? path : "(null)");
}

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
