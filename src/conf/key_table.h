// SPDX-License-Identifier: MIT
// One section's keys: entries in byte-wise key order, in runs, each pointing at its record. A
// load sorts each section once; a lookup searches the runs; adding a key moves at most one run.
#pragma once

#include "conf/arena.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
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

// One section's entries in byte-wise key order, in consecutive runs of at most kRunSize
// entries. Lookups are two binary searches over adjacent memory; adding a key moves at most
// one run's entries, so keys added in any order cost about the same, and a load builds each
// section with one sort (none when the file's keys come sorted).
class KeyTable {
public:
    // Takes a section's entries in file order and keeps, of equal keys, the last one (a later
    // line wins; the others' records are dropped from arena). entries is left empty, and it
    // and scratch keep their capacity for the next section.
    void assignFileOrder(std::vector<Entry>& entries, std::vector<Entry>& scratch, Arena& arena);

    // Where key's entry is, or would be inserted.
    struct Place {
        std::size_t run;    // runs_.size() when the key is above all
        std::size_t index;  // within the run
        bool found;
    };
    Place locate(std::uint64_t prefix, std::string_view key) const;

    // The entry of key, or nullptr.
    Entry* find(std::string_view key);
    // The entry at a place that locate() found.
    Entry& at(const Place& place) { return runs_[place.run].entries[place.index]; }

    // Adds entry, for a key that locate() did not find, at the place it gave; nothing may
    // change the table in between.
    void insert(const Place& place, const Entry& entry);

    // Calls visit(entry) on every entry in key order; stops early, returning false, when
    // visit returns false.
    template <typename Visit>
    bool forEach(Visit visit) const
    {
        return visitAll(runs_, visit);
    }
    template <typename Visit>
    bool forEach(Visit visit)
    {
        return visitAll(runs_, visit);
    }

    void clear() { runs_.clear(); }
    bool empty() const { return runs_.empty(); }
    std::size_t size() const;

private:
    static constexpr std::size_t kRunSize = 128;

    template <typename Runs, typename Visit>
    static bool visitAll(Runs& runs, Visit& visit)
    {
        // Records lie in file order, entries in key order: fetching a few records ahead keeps
        // a walk over a large store from waiting on each one in turn.
        constexpr std::size_t kAhead = 16;
        for (auto& run : runs) {
            auto& entries = run.entries;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i + kAhead < entries.size())
                    __builtin_prefetch(entries[i + kAhead].record);
                if (!visit(entries[i]))
                    return false;
            }
        }
        return true;
    }

    // A run's last prefix is kept beside its entries, so that finding the run of a key reads
    // adjacent memory instead of one run after the other.
    struct Run {
        std::uint64_t lastPrefix;
        std::vector<Entry> entries;  // never empty
    };
    std::vector<Run> runs_;
};

}  // namespace ORVAUtils
