// SPDX-License-Identifier: MIT
#include "conf/key_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace ORVAUtils {

namespace {

inline bool entryBefore(const Entry& a, const Entry& b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    return readRecord(a.record).key < readRecord(b.record).key;
}

bool prefixBefore(const Entry& a, const Entry& b)
{
    return a.prefix < b.prefix;
}

// Sorts [first, last) stably by prefix, by insertion: cheap where every entry is near its place.
void insertionSort(Entry* first, Entry* last)
{
    for (Entry* next = first + 1; next < last; ++next) {
        const Entry moving = *next;
        Entry* place = next;
        for (; place > first && prefixBefore(moving, place[-1]); --place)
            *place = place[-1];
        *place = moving;
    }
}

// A stable sort by prefix: one counting pass puts the entries in order of their keys' first
// bytes, and insertion then only orders the entries that share a first byte. Keys spread over
// many first bytes leave few of those, which saves most of the comparisons (and their
// mispredicted branches) of a comparison sort. A first byte shared by many keys gets a merge
// sort, and a section too small for the counting pass to pay is sorted by insertion alone.
void sortByPrefix(std::vector<Entry>& entries, std::vector<Entry>& scratch)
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
        std::stable_sort(first, last, prefixBefore);
        first = last;
    }
}

// The eight bytes of key from offset on, ordered as keyPrefix orders a key's first eight.
std::uint64_t keySegment(std::string_view key, std::size_t offset)
{
    return offset < key.size() ? keyPrefix(key.substr(offset)) : 0;
}

// Orders each group of entries with equal prefixes, sorted by prefix, stably by their whole
// keys. A group is sorted on its keys' next eight bytes, put in place of the prefixes, then
// each group of ties within it on the eight after those, and so on: no comparison reads a
// key, so keys that share long beginnings ("host_0000001", "host_0000002"...) cost the same
// as any others. Keys equal but for trailing NUL bytes end with the shorter first.
void orderTies(std::vector<Entry>& entries)
{
    struct Group {
        Entry* first;
        Entry* last;
        std::size_t offset;  // the keys agree on their bytes before it
    };
    std::vector<Group> groups;
    Entry* const end = entries.data() + entries.size();
    for (Entry* first = entries.data(); first != end;) {
        Entry* last = first + 1;
        while (last != end && last->prefix == first->prefix)
            ++last;
        if (last - first > 1) {
            const std::uint64_t prefix = first->prefix;
            groups.push_back({first, last, sizeof prefix});
            while (!groups.empty()) {
                const Group group = groups.back();
                groups.pop_back();
                bool exhausted = true;
                for (Entry* entry = group.first; entry != group.last; ++entry) {
                    const std::string_view key = readRecord(entry->record).key;
                    exhausted = exhausted && key.size() <= group.offset;
                    entry->prefix = keySegment(key, group.offset);
                }
                if (exhausted) {
                    // Keys equal but for trailing NUL bytes: their lengths order them.
                    for (Entry* entry = group.first; entry != group.last; ++entry)
                        entry->prefix = readRecord(entry->record).key.size();
                    std::stable_sort(group.first, group.last, prefixBefore);
                    continue;
                }
                std::stable_sort(group.first, group.last, prefixBefore);
                for (Entry* tie = group.first; tie != group.last;) {
                    Entry* tieEnd = tie + 1;
                    while (tieEnd != group.last && tieEnd->prefix == tie->prefix)
                        ++tieEnd;
                    if (tieEnd - tie > 1)
                        groups.push_back({tie, tieEnd, group.offset + sizeof prefix});
                    tie = tieEnd;
                }
            }
            for (Entry* entry = first; entry != last; ++entry)
                entry->prefix = prefix;
        }
        first = last;
    }
}

// The size of record, header and line.
std::size_t recordSize(const char* record)
{
    const std::string_view line = readRecord(record).line;
    return static_cast<std::size_t>(line.data() + line.size() - record);
}

// Where the records of entries begin when together they fill one range of the arena (of
// total bytes) and nothing else lies in it, as a load's section does unless it spans two
// blocks; else nullptr.
char* rangeOfRecords(const std::vector<Entry>& entries, std::size_t& total)
{
    const char* low = entries.front().record;
    std::uintptr_t high = 0;
    total = 0;
    for (const Entry& entry : entries) {
        const std::size_t size = recordSize(entry.record);
        low = std::min(low, entry.record, std::less<>());
        high = std::max(high, reinterpret_cast<std::uintptr_t>(entry.record) + size);
        total += size;
    }
    // Records never overlap: as many bytes as the range holds means that they fill it. The
    // bytes are the arena's own, which it hands out as const.
    return high - reinterpret_cast<std::uintptr_t>(low) == total ? const_cast<char*>(low) : nullptr;
}

// Copies the records of entries, in their order, to the front of range (size bytes), and
// points the entries there: then a save reads a section's lines front to back, as they are
// written, instead of waiting on each in turn. Most records are copied as one fixed-size
// block, which the slack after each record and after the copy allows. Leaves the records
// where they are when no memory is left for the copy.
void layInOrder(std::vector<Entry>& entries, char* range, std::size_t size)
{
    const std::unique_ptr<char[]> copy(new (std::nothrow) char[size + kRecordReadSlack]);
    if (!copy)
        return;
    char* out = copy.get();
    for (Entry& entry : entries) {
        const std::size_t recordBytes = recordSize(entry.record);
        if (recordBytes <= kRecordReadSlack)
            std::memcpy(out, entry.record, kRecordReadSlack);
        else
            std::memcpy(out, entry.record, recordBytes);
        entry.record = range + (out - copy.get());
        out += recordBytes;
    }
    std::memcpy(range, copy.get(), static_cast<std::size_t>(out - copy.get()));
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
    // of equal keys is the one kept, and the kept records are laid out in key order where
    // the section's records lie together.
    if (std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return !entryBefore(a, b);
        }) != entries.end()) {
        std::size_t rangeSize = 0;
        char* const range = rangeOfRecords(entries, rangeSize);
        sortByPrefix(entries, scratch);
        orderTies(entries);
        auto kept = entries.begin();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            if (entry + 1 != entries.end() && !entryBefore(*entry, entry[1]))
                arena.drop(entry->record);
            else
                *kept++ = *entry;
        }
        entries.erase(kept, entries.end());
        if (range != nullptr)
            layInOrder(entries, range, rangeSize);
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

}  // namespace ORVAUtils
