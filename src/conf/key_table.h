// SPDX-License-Identifier: MIT
// One section's keys: entries in byte-wise key order, in runs, each pointing at its record. A
// load sorts each section once; a lookup searches the runs; adding a key moves at most one run.
#pragma once

#include "conf/arena.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace ORVAUtils {

// A key's place in the byte-wise order: its first eight bytes big-endian and zero-padded.
// A smaller prefix means a smaller key, so most comparisons are one integer comparison and
// never touch the record; only equal prefixes compare the keys themselves.
std::uint64_t keyPrefix(std::string_view key);

struct Entry {
    std::uint64_t prefix;
    const char* record;  // in the store's arena
};

// One section's entries in byte-wise key order. A section a load made holds them as one
// sorted array in the store's arena (loaded); the first key added to it turns that into
// consecutive runs of at most kRunSize entries. Lookups are binary searches over adjacent
// memory; adding a key moves at most one run's entries, so keys added in any order cost about
// the same.
// Room that sorting a section's entries needs, kept from one section to the next.
struct SortScratch {
    std::vector<Entry> entries;
    std::vector<char> records;  // the records of a section laid out again
};

class KeyTable {
public:
    // Sorts a section's entries, given in file order, and keeps, of equal keys, the last one
    // (a later line wins; the others' records are dropped from arena). Returns how many are
    // kept, at the front of entries.
    static std::size_t sortFileOrder(Entry* entries, std::size_t count, SortScratch& scratch,
                                     Arena& arena);
    // Inline, as the many sections a load makes are moved and destroyed in arrays.
    KeyTable() = default;
    KeyTable(KeyTable&& other) noexcept : held_(other.held_), loadedSize_(other.loadedSize_)
    {
        other.held_ = nullptr;
        other.loadedSize_ = 0;
    }
    KeyTable& operator=(KeyTable&& other) noexcept
    {
        if (this != &other) {
            clear();
            std::swap(held_, other.held_);
            std::swap(loadedSize_, other.loadedSize_);
        }
        return *this;
    }
    ~KeyTable() { clear(); }

    // Takes count sorted entries of distinct keys, which stay where they are (in the store's
    // arena) for as long as the table uses them.
    void adoptSorted(Entry* entries, std::size_t count);
    // The adopted entries, or nullptr once the table keeps runs; a compaction moves them.
    Entry* loaded() const { return loadedSize_ != 0 ? static_cast<Entry*>(held_) : nullptr; }
    std::size_t loadedSize() const { return loadedSize_; }

    // Where key's entry is, or would be inserted.
    struct Place {
        // The run, and the index within it; for adopted entries, the runs they would make.
        // Above every key: one past the last run, index 0.
        std::size_t run;
        std::size_t index;
        bool found;
    };
    Place locate(std::uint64_t prefix, std::string_view key) const;

    // The entry of key, or nullptr.
    const Entry* find(std::string_view key) const;
    // The entry at a place that locate() found.
    Entry& at(const Place& place)
    {
        return loadedSize_ != 0 ? loaded()[place.run * kRunSize + place.index]
                                : ownRuns()[place.run].entries[place.index];
    }

    // Adds entry, for a key that locate() did not find, at the place it gave; nothing may
    // change the table in between.
    void insert(const Place& place, const Entry& entry);

    // Calls visit(entry) on every entry in key order; stops early, returning false, when
    // visit returns false.
    template <typename Visit>
    bool forEach(Visit visit) const
    {
        if (loadedSize_ != 0)
            return visitArray(static_cast<const Entry*>(loaded()), loadedSize_, visit);
        for (const Run& run : runs())
            if (!visitArray(run.entries.data(), run.entries.size(), visit))
                return false;
        return true;
    }
    template <typename Visit>
    bool forEach(Visit visit)
    {
        if (loadedSize_ != 0)
            return visitArray(loaded(), loadedSize_, visit);
        if (held_ == nullptr)
            return true;
        for (Run& run : ownRuns())
            if (!visitArray(run.entries.data(), run.entries.size(), visit))
                return false;
        return true;
    }

    void clear() noexcept
    {
        if (loadedSize_ == 0 && held_ != nullptr)
            deleteRuns();
        held_ = nullptr;
        loadedSize_ = 0;
    }
    bool empty() const { return loadedSize_ == 0 && runs().empty(); }
    std::size_t size() const;

private:
    static constexpr std::size_t kRunSize = 128;

    template <typename E, typename Visit>
    static bool visitArray(E* entries, std::size_t count, Visit& visit)
    {
        // Records lie in file order, entries in key order: fetching a few records ahead keeps
        // a walk over a large store from waiting on each one in turn.
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < count; ++i) {
            if (i + kAhead < count)
                __builtin_prefetch(entries[i + kAhead].record);
            if (!visit(entries[i]))
                return false;
        }
        return true;
    }
    // Turns the adopted entries into runs, before the first insert.
    void makeRuns();
    void deleteRuns() noexcept;

    // A run's last prefix is kept beside its entries, so that finding the run of a key reads
    // adjacent memory instead of one run after the other.
    struct Run {
        std::uint64_t lastPrefix;
        std::vector<Entry> entries;  // never empty
    };
    // The runs, or none; behind a pointer, so that the many sections a load makes, which keep
    // adopted entries, stay small.
    const std::vector<Run>& runs() const;
    // The runs, which the table must hold.
    const std::vector<Run>& ownRuns() const { return *static_cast<const std::vector<Run>*>(held_); }
    std::vector<Run>& ownRuns() { return *static_cast<std::vector<Run>*>(held_); }

    // One pointer serves both forms, so that a table is two words (the many sections a load
    // makes are an array of them): with loadedSize_ nonzero it is the adopted entries, in the
    // arena; with loadedSize_ zero it is the runs, owned, or nullptr for no entries.
    void* held_ = nullptr;
    std::size_t loadedSize_ = 0;
};

}  // namespace ORVAUtils
