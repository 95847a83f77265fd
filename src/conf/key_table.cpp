// SPDX-License-Identifier: MIT
#include "conf/key_table.h"

#include "common/copy_text.h"
#include "conf/same_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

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
// The counts are summed over the first bytes that occur, lowest to highest only: keys are
// mostly text, a few dozen values of 256, and a section of some dozens of keys would
// otherwise spend more on the 256 counts than on its entries.
void sortByPrefix(Entry* entries, std::size_t count, std::vector<Entry>& scratch)
{
    constexpr unsigned kByteShift = 56;
    constexpr std::size_t kInsertionLimit = 16;
    if (count <= kInsertionLimit) {
        insertionSort(entries, entries + count);
        return;
    }
    const auto firstByte = [](const Entry& entry) {
        return static_cast<std::size_t>(entry.prefix >> kByteShift);
    };
    std::size_t low = 255;
    std::size_t high = 0;
    for (std::size_t i = 0; i < count; ++i) {
        low = std::min(low, firstByte(entries[i]));
        high = std::max(high, firstByte(entries[i]));
    }
    // starts[byte - low + 1] counts the entries of byte; then starts[byte - low] is where
    // they go, and once they are placed, where they end.
    const std::size_t values = high - low + 1;
    std::size_t starts[257];
    std::fill(starts, starts + values + 1, 0);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < count; ++i)
        largest = std::max(largest, ++starts[firstByte(entries[i]) - low + 1]);
    for (std::size_t value = 1; value <= values; ++value)
        starts[value] += starts[value - 1];
    scratch.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        scratch[starts[firstByte(entries[i]) - low]++] = entries[i];
    std::copy(scratch.begin(), scratch.end(), entries);
    if (largest <= kInsertionLimit) {
        insertionSort(entries, entries + count);
        return;
    }
    Entry* first = entries;
    for (std::size_t value = 0; value < values; ++value) {
        Entry* last = entries + starts[value];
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
void orderTies(Entry* entries, std::size_t count)
{
    struct Group {
        Entry* first;
        Entry* last;
        std::size_t offset;  // the keys agree on their bytes before it
    };
    std::vector<Group> groups;
    Entry* const end = entries + count;
    const auto samePrefix = [](const Entry& a, const Entry& b) {
        return a.prefix == b.prefix;
    };
    // Most sections have no two keys of one prefix: one pass finds each group that does.
    Entry* groupBegin = std::adjacent_find(entries, end, samePrefix);
    while (groupBegin != end) {
        Entry* groupEnd = groupBegin + 2;
        while (groupEnd != end && groupEnd->prefix == groupBegin->prefix)
            ++groupEnd;
        const std::uint64_t prefix = groupBegin->prefix;
        groups.push_back({groupBegin, groupEnd, sizeof prefix});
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
        for (Entry* entry = groupBegin; entry != groupEnd; ++entry)
            entry->prefix = prefix;
        groupBegin = std::adjacent_find(groupEnd, end, samePrefix);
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
char* rangeOfRecords(const Entry* entries, std::size_t count, std::size_t& total)
{
    const char* low = entries[0].record;
    std::uintptr_t high = 0;
    total = 0;
    for (const Entry* entry = entries; entry != entries + count; ++entry) {
        const std::size_t size = recordSize(entry->record);
        low = std::min(low, entry->record, std::less<>());
        high = std::max(high, reinterpret_cast<std::uintptr_t>(entry->record) + size);
        total += size;
    }
    // Records never overlap: as many bytes as the range holds means that they fill it. The
    // bytes are the arena's own, which it hands out as const.
    return high - reinterpret_cast<std::uintptr_t>(low) == total ? const_cast<char*>(low) : nullptr;
}

// Copies the records of entries, in their order, to the front of range (size bytes), and
// points the entries there: then a save reads a section's lines front to back, as they are
// written, instead of waiting on each in turn. Most records are copied as one fixed-size
// block, which the slack after each record and after the copy allows. copy is room for it.
void layInOrder(Entry* entries, std::size_t count, char* range, std::size_t size,
                std::vector<char>& copy)
{
    if (copy.size() < size + kRecordReadSlack)
        copy.resize(size + kRecordReadSlack);
    char* const start = copy.data();
    char* out = start;
    static_assert(kRecordReadSlack >= kCopySlack);
    for (Entry* entry = entries; entry != entries + count; ++entry) {
        const std::size_t recordBytes = recordSize(entry->record);
        copyWithSlack(out, std::string_view(entry->record, recordBytes));
        entry->record = range + (out - start);
        out += recordBytes;
    }
    std::memcpy(range, start, static_cast<std::size_t>(out - start));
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

std::size_t KeyTable::sortFileOrder(Entry* entries, std::size_t count, SortScratch& scratch,
                                    Arena& arena)
{
    // Real files mostly list their keys sorted: then there is nothing to sort and no key
    // twice. Otherwise a stable sort keeps equal keys in file order, so the last of each run
    // of equal keys is the one kept, and the kept records are laid out in key order where
    // the section's records lie together.
    Entry* const end = entries + count;
    if (std::adjacent_find(
            entries, end, [](const Entry& a, const Entry& b) { return !entryBefore(a, b); }) == end)
        return count;
    std::size_t rangeSize = 0;
    char* const range = rangeOfRecords(entries, count, rangeSize);
    sortByPrefix(entries, count, scratch.entries);
    orderTies(entries, count);
    Entry* kept = entries;
    for (Entry* entry = entries; entry != end; ++entry) {
        if (entry + 1 != end && !entryBefore(*entry, entry[1]))
            arena.drop(entry->record);
        else
            *kept++ = *entry;
    }
    const auto keptCount = static_cast<std::size_t>(kept - entries);
    if (range != nullptr)
        layInOrder(entries, keptCount, range, rangeSize, scratch.records);
    return keptCount;
}

const std::vector<KeyTable::Run>& KeyTable::runs() const
{
    static const std::vector<Run> none;
    return loadedSize_ == 0 && held_ != nullptr ? ownRuns() : none;
}

void KeyTable::adoptSorted(Entry* entries, std::size_t count)
{
    clear();
    held_ = count != 0 ? entries : nullptr;
    loadedSize_ = count;
}

void KeyTable::makeRuns()
{
    auto made = std::make_unique<std::vector<Run>>();
    std::vector<Run>& runs = *made;
    const Entry* const loaded = this->loaded();
    runs.reserve((loadedSize_ + kRunSize - 1) / kRunSize);
    for (std::size_t first = 0; first < loadedSize_; first += kRunSize) {
        const std::size_t end = std::min(first + kRunSize, loadedSize_);
        runs.push_back({loaded[end - 1].prefix, std::vector<Entry>(loaded + first, loaded + end)});
    }
    held_ = made.release();
    loadedSize_ = 0;
}

void KeyTable::deleteRuns() noexcept
{
    delete &ownRuns();
}

KeyTable::Place KeyTable::locate(std::uint64_t prefix, std::string_view key) const
{
    // Two lower bounds, the first over the runs' last entries. The loops have no branch on
    // the comparison, which mispredicts half the time on keys in random order.
    const auto below = [prefix, key](const Entry& entry) {
        return entry.prefix < prefix ||
               (entry.prefix == prefix && readRecord(entry.record).key < key);
    };
    if (loadedSize_ != 0) {
        const Entry* const loaded = this->loaded();
        std::size_t index = 0;
        for (std::size_t count = loadedSize_; count > 0;) {
            const std::size_t half = count / 2;
            const bool right = below(loaded[index + half]);
            index = right ? index + half + 1 : index;
            count = right ? count - half - 1 : half;
        }
        if (index == loadedSize_)
            return {(loadedSize_ + kRunSize - 1) / kRunSize, 0, false};
        const Entry& at = loaded[index];
        return {index / kRunSize, index % kRunSize,
                at.prefix == prefix && sameText(readRecord(at.record).key, key)};
    }
    const std::vector<Run>& runs = this->runs();
    std::size_t run = 0;
    for (std::size_t count = runs.size(); count > 0;) {
        const std::size_t half = count / 2;
        const Run& candidate = runs[run + half];
        const bool right = candidate.lastPrefix < prefix ||
                           (candidate.lastPrefix == prefix && below(candidate.entries.back()));
        run = right ? run + half + 1 : run;
        count = right ? count - half - 1 : half;
    }
    if (run == runs.size())
        return {run, 0, false};
    const std::vector<Entry>& entries = runs[run].entries;
    std::size_t index = 0;
    for (std::size_t count = entries.size(); count > 0;) {
        const std::size_t half = count / 2;
        const bool right = below(entries[index + half]);
        index = right ? index + half + 1 : index;
        count = right ? count - half - 1 : half;
    }
    const Entry& at = entries[index];  // the run's last key is not below key
    return {run, index, at.prefix == prefix && sameText(readRecord(at.record).key, key)};
}

const Entry* KeyTable::find(std::string_view key) const
{
    const Place place = locate(keyPrefix(key), key);
    if (!place.found)
        return nullptr;
    return loadedSize_ != 0 ? &loaded()[place.run * kRunSize + place.index]
                            : &ownRuns()[place.run].entries[place.index];
}

void KeyTable::insert(const Place& place, const Entry& entry)
{
    // The adopted entries split into runs exactly as place counts them.
    if (loadedSize_ != 0)
        makeRuns();
    if (held_ == nullptr)
        held_ = new std::vector<Run>();
    std::vector<Run>& runs = ownRuns();
    if (place.run == runs.size()) {
        // Above every key: at the end of the last run, or a new run when that is full, so that
        // keys added in ascending order fill runs completely, as a load does.
        if (runs.empty() || runs.back().entries.size() == kRunSize) {
            runs.push_back({entry.prefix, {entry}});
        } else {
            runs.back().entries.push_back(entry);
            runs.back().lastPrefix = entry.prefix;
        }
        return;
    }
    std::size_t run = place.run;
    std::size_t index = place.index;
    if (index == 0 && runs[run].entries.size() == kRunSize) {
        // Below every key of a full run: a run of its own in front of it, so that keys added
        // in descending order move no full run.
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(run), Run{entry.prefix, {entry}});
        return;
    }
    if (runs[run].entries.size() == kRunSize) {
        // Split the full run in two halves first; each step either completes or changes
        // nothing, so a failed allocation leaves the table whole.
        constexpr std::size_t kHalf = kRunSize / 2;
        std::vector<Entry>& full = runs[run].entries;
        Run upper{full.back().prefix, std::vector<Entry>(full.begin() + kHalf, full.end())};
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(run) + 1, std::move(upper));
        runs[run].entries.resize(kHalf);
        runs[run].lastPrefix = runs[run].entries.back().prefix;
        if (index >= kHalf) {
            ++run;
            index -= kHalf;
        }
    }
    // Never past the run's end: its last key is above the new one.
    std::vector<Entry>& entries = runs[run].entries;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index), entry);
}

std::size_t KeyTable::size() const
{
    if (loadedSize_ != 0)
        return loadedSize_;
    std::size_t count = 0;
    for (const Run& run : runs())
        count += run.entries.size();
    return count;
}

}  // namespace ORVAUtils
