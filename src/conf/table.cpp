// SPDX-License-Identifier: MIT
// ConfParser's construction, destruction and plain lookups, and the two levels of the table.
#include "conf/table.h"

#include <algorithm>
#include <cstring>

namespace ORVAUtils {

namespace {

inline bool entryBefore(const Entry& a, const Entry& b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    return readRecord(a.record).key < readRecord(b.record).key;
}

// Sorts [first, last) stably by insertion: cheap where every entry is near its place.
void insertionSort(Entry* first, Entry* last)
{
    for (Entry* next = first + 1; next < last; ++next) {
        const Entry moving = *next;
        Entry* place = next;
        for (; place > first && entryBefore(moving, place[-1]); --place)
            *place = place[-1];
        *place = moving;
    }
}

// A stable sort: one counting pass puts the entries in order of their keys' first bytes, and
// insertion then only orders the entries that share a first byte. Keys spread over many first
// bytes leave few of those, which saves most of the comparisons (and their mispredicted
// branches) of a comparison sort. A first byte shared by many keys gets a merge sort, and a
// section too small for the counting pass to pay is sorted by insertion alone.
void sortStable(std::vector<Entry>& entries, std::vector<Entry>& scratch)
{
    constexpr unsigned kByteShift = 56;
    constexpr std::size_t kInsertionLimit = 16;
    if (entries.size() <= kInsertionLimit) {
        insertionSort(entries.data(), entries.data() + entries.size());
        return;
    }
    std::size_t starts[257] = {};
    for (const Entry& entry : entries)
        ++starts[(entry.prefix >> kByteShift) + 1];
    const std::size_t largest = *std::max_element(starts + 1, starts + 257);
    for (std::size_t byte = 1; byte < 257; ++byte)
        starts[byte] += starts[byte - 1];
    scratch.resize(entries.size());
    for (const Entry& entry : entries)
        scratch[starts[entry.prefix >> kByteShift]++] = entry;
    entries.swap(scratch);
    // starts[byte] now ends the entries of byte.
    if (largest <= kInsertionLimit) {
        insertionSort(entries.data(), entries.data() + entries.size());
        return;
    }
    Entry* first = entries.data();
    for (const std::size_t end : starts) {
        Entry* last = entries.data() + std::min(end, entries.size());
        std::stable_sort(first, last,
                         [](const Entry& a, const Entry& b) { return entryBefore(a, b); });
        first = last;
    }
}

}  // namespace

std::uint64_t keyPrefix(std::string_view key)
{
    std::uint64_t word = 0;
    if (key.size() >= sizeof word)
        std::memcpy(&word, key.data(), sizeof word);  // most keys: one load
    else if (!key.empty())
        std::memcpy(&word, key.data(), key.size());
    // Loaded in memory order; the key's first byte must be the most significant.
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        word = __builtin_bswap64(word);
    return word;
}

void KeyTable::assignFileOrder(std::vector<Entry>& entries, std::vector<Entry>& scratch,
                               Arena& arena)
{
    // Real files mostly list their keys sorted: then there is nothing to sort and no key
    // twice. Otherwise a stable sort keeps equal keys in file order, so the last of each run
    // of equal keys is the one kept.
    if (std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return !entryBefore(a, b);
        }) != entries.end()) {
        sortStable(entries, scratch);
        auto kept = entries.begin();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            if (entry + 1 != entries.end() && !entryBefore(*entry, entry[1]))
                arena.drop(entry->record);
            else
                *kept++ = *entry;
        }
        entries.erase(kept, entries.end());
    }
    runs_.clear();
    runs_.reserve((entries.size() + kRunSize - 1) / kRunSize);
    for (std::size_t first = 0; first < entries.size(); first += kRunSize) {
        const std::size_t end = std::min(first + kRunSize, entries.size());
        runs_.push_back({entries[end - 1].prefix,
                         std::vector<Entry>(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                            entries.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    entries.clear();
}

KeyTable::Place KeyTable::locate(std::uint64_t prefix, std::string_view key) const
{
    // Two lower bounds, the first over the runs' last entries. The loops have no branch on
    // the comparison, which mispredicts half the time on keys in random order.
    const auto below = [prefix, key](const Entry& entry) {
        return entry.prefix < prefix ||
               (entry.prefix == prefix && readRecord(entry.record).key < key);
    };
    std::size_t run = 0;
    for (std::size_t count = runs_.size(); count > 0;) {
        const std::size_t half = count / 2;
        const Run& candidate = runs_[run + half];
        const bool right = candidate.lastPrefix < prefix ||
                           (candidate.lastPrefix == prefix && below(candidate.entries.back()));
        run = right ? run + half + 1 : run;
        count = right ? count - half - 1 : half;
    }
    if (run == runs_.size())
        return {run, 0, false};
    const std::vector<Entry>& entries = runs_[run].entries;
    std::size_t index = 0;
    for (std::size_t count = entries.size(); count > 0;) {
        const std::size_t half = count / 2;
        const bool right = below(entries[index + half]);
        index = right ? index + half + 1 : index;
        count = right ? count - half - 1 : half;
    }
    const Entry& at = entries[index];  // the run's last key is not below key
    return {run, index, at.prefix == prefix && readRecord(at.record).key == key};
}

Entry* KeyTable::find(std::string_view key)
{
    const Place place = locate(keyPrefix(key), key);
    return place.found ? &runs_[place.run].entries[place.index] : nullptr;
}

void KeyTable::insert(const Place& place, const Entry& entry)
{
    if (place.run == runs_.size()) {
        // Above every key: at the end of the last run, or a new run when that is full, so that
        // keys added in ascending order fill runs completely, as a load does.
        if (runs_.empty() || runs_.back().entries.size() == kRunSize) {
            runs_.push_back({entry.prefix, {entry}});
        } else {
            runs_.back().entries.push_back(entry);
            runs_.back().lastPrefix = entry.prefix;
        }
        return;
    }
    std::size_t run = place.run;
    std::size_t index = place.index;
    if (index == 0 && runs_[run].entries.size() == kRunSize) {
        // Below every key of a full run: a run of its own in front of it, so that keys added
        // in descending order move no full run.
        runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(run), Run{entry.prefix, {entry}});
        return;
    }
    if (runs_[run].entries.size() == kRunSize) {
        // Split the full run in two halves first; each step either completes or changes
        // nothing, so a failed allocation leaves the table whole.
        constexpr std::size_t kHalf = kRunSize / 2;
        std::vector<Entry>& full = runs_[run].entries;
        Run upper{full.back().prefix, std::vector<Entry>(full.begin() + kHalf, full.end())};
        runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(run) + 1, std::move(upper));
        runs_[run].entries.resize(kHalf);
        runs_[run].lastPrefix = runs_[run].entries.back().prefix;
        if (index >= kHalf) {
            ++run;
            index -= kHalf;
        }
    }
    // Never past the run's end: its last key is above the new one.
    std::vector<Entry>& entries = runs_[run].entries;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
}

std::size_t KeyTable::size() const
{
    std::size_t count = 0;
    for (const Run& run : runs_)
        count += run.entries.size();
    return count;
}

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
