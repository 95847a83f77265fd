// SPDX-License-Identifier: MIT
// The store's two-level table, shared by the loader, queries, editing and saving; table.cpp
// holds it and ConfParser's construction, destruction and plain lookups.
//
// How a store is laid out, and why:
//
// - Sections (SectionTable). A tree of sections ordered byte-wise by name (SectionMap) serves
//   the walks that must come in that order (enumSections, the save) and keeps adding a
//   section in any order cheap. Beside it, SectionIndex finds a section by name: one array of
//   slots, open addressing with linear probing, each slot holding the name's hash code and a
//   pointer to the tree's element, at most seven eighths full. The hash is SipHash-1-3 under
//   a key drawn from getrandom once per process (keyed_hash.h), so no file can be written
//   whose section names collide. A load gathers its sections in file order and puts them
//   into the tree once, sorted, with the index sized once from their count (bench_load's
//   sections/125k and sections/1M rows; lookup/small in bench_lookup_save for the index).
//
// - Keys (KeyTable). Each section's entries in byte-wise key order, in runs of at most 128
//   entries; an entry is the key's first eight bytes as a big-endian integer (keyPrefix) and
//   a pointer to its record, so most comparisons never touch the record. A lookup is two
//   branch-free binary searches; adding a key moves at most one run (bench_edit's ascending,
//   descending and random rows). A load builds each section's table with one sort, none when
//   the file lists the keys sorted (load/16MiB).
//
// - Records (Arena, arena.h). Every key and value lives in a record inside a few large
//   blocks that the store owns, so a load allocates a handful of blocks instead of two
//   strings per entry (load/16MiB, peak RSS/16MiB). A record is a small header of varint
//   lengths followed by the entry's line exactly as a save writes it, "key=value" and its line
//   feed, so saving an entry is one copy (save/16MiB, save/16MiB-tmpfs); a load that had to
//   sort a section lays its records out again in key order, so the save reads them in
//   sequence. The header carries a bit saying that the line is known to read back as the same
//   entry, set for every entry a load made, so the save skips checking those lines.
//
// - Compaction. Overwritten values and removed sections leave dropped records in the arena;
//   once the dropped bytes outweigh the live ones (and pass one large block), the live
//   records are copied into a new arena, so edits never grow a store without bound.
//
// Queries and saving only read the table; the loader builds a fresh table and swaps it in
// whole, so a load that fails leaves the store as its failure rules say.
#pragma once

#include "conf/arena.h"
#include "conf/key_table.h"
#include "conf/keyed_hash.h"

#include <orvautils/ConfParser.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ORVAUtils {

// Sections in byte-wise order of their names: a tree keeps them in order and adding one in
// any order cheap; the index beside it finds them without walking the tree.
using SectionMap = std::map<std::string, KeyTable, std::less<>>;

// Finds a section by name: open addressing with linear probing over one array of slots, each
// keeping its name's hash code, so that a probe compares names only where the codes match and
// growing moves the slots without hashing a name again. The hash is keyed, so that a file's
// section names cannot be chosen to collide.
class SectionIndex {
public:
    using Section = SectionMap::value_type;

    static std::uint64_t hash(std::string_view name) { return KeyedHash()(name); }

    Section* find(std::string_view name, std::uint64_t code) const;
    // Makes room for count sections in all, or for one more, so that the inserts after it
    // cannot fail.
    void reserve(std::size_t count);
    void reserveOne() { reserve(used_ + 1); }
    // Adds section, whose name is not in the index yet; reserveOne() must come first.
    void insert(std::uint64_t code, Section& section) noexcept;
    void erase(std::string_view name, std::uint64_t code) noexcept;
    void swap(SectionIndex& other) noexcept;

private:
    struct Slot {
        std::uint64_t code;
        Section* section;  // nullptr: free
    };
    std::size_t home(std::uint64_t code) const { return code & (slots_.size() - 1); }
    void place(const Slot& slot) noexcept;

    static constexpr std::size_t kFirstSize = 16;  // a power of two, as every size
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// A struct, as the public header declares it; its members are private all the same.
struct SectionTable {
public:
    // Every section in byte-wise order of the names, for the walks of queries and the save.
    const SectionMap& sections() const { return sections_; }

    // The section named name, or nullptr.
    KeyTable* findSection(std::string_view name);
    // The section named name, created empty when missing; created tells which.
    KeyTable& findOrCreateSection(std::string_view name, bool& created);
    // Removes the section and its entries; false when there is none.
    bool removeSection(std::string_view name);
    // Drops the section's entries.
    void emptySection(KeyTable& keys);

    // The value of section/key, or nullopt when either is missing. Never inserts anything.
    std::optional<std::string_view> findEntry(std::string_view section, std::string_view key);

    // Stores value under section/key; when the key is missing, adds it only when create is
    // true and then creates the section as well.
    void setValue(std::string_view section, std::string_view key, std::string_view value,
                  bool create);

    // The loader's way in: a record for a line "key=value" that it read (so known to read
    // back), and the hand-over of a section's entries, in file order, once the section ends.
    const char* addLoadedRecord(std::string_view key, std::string_view value)
    {
        return arena_.add(key, value, true);
    }
    void assignLoadedEntries(KeyTable& keys, std::vector<Entry>& entries,
                             std::vector<Entry>& scratch)
    {
        keys.assignFileOrder(entries, scratch, arena_);
    }

    // The loader's sections, taken over in ascending order of their names: room for count
    // sections first, then each one, whose name must be above every name held.
    void reserveSections(std::size_t count) { index_.reserve(count); }
    void appendSection(SectionMap::node_type&& section);

    void swap(SectionTable& other) noexcept;

private:
    void dropEntries(const KeyTable& keys);
    // Copies the live records into a new arena once the dropped ones outweigh them.
    void compactIfWasteful();

    SectionMap sections_;
    SectionIndex index_;  // points at the elements of sections_
    Arena arena_;
};

}  // namespace ORVAUtils
