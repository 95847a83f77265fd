// SPDX-License-Identifier: MIT
// The store's two-level table, shared by the loader, queries, editing and saving; table.cpp
// holds it and ConfParser's construction, destruction and plain lookups.
//
// How a store is laid out, and why:
//
// - Sections. The sections a load made are one array of records (Section, four words: the
//   name's view and a two-word KeyTable) in file order, each name in the arena, and beside it
//   one array of their places in byte-wise order of the names, which the walks follow; a
//   removed one stays as a gap. Sections created after the load live in a tree (added_), so
//   that creating them in any order stays cheap, and in an array of their places after the
//   loaded ones; a walk merges the loaded and the added, so enumSections and the save still see
//   every section in byte-wise order. SectionIndex finds a section by name: one array of 8-byte
//   slots, open addressing with linear probing, each slot holding the section's place and the
//   bits of its name's hash code that the place leaves, at most seven eighths full. The hash is
//   SipHash-1-3 under a key drawn from getrandom once per process (keyed_hash.h), so no file can
//   be written whose section names collide. A load gathers its sections in file order and sorts
//   one array of (name prefix, place) once, by a radix sort in place (prefix_sort.h), with the
//   index sized once from their count, a quarter of its slots free. A loaded section then costs
//   32 bytes of record, 8 of order, about 11 of index, its name, and its key array if it has
//   keys (bench_load's sections rows; peak RSS/1M-sections and tiny-sections; lookup/small for
//   the index).
//
// - Keys (KeyTable). Each section's entries in byte-wise key order; an entry is the key's
//   first eight bytes as a big-endian integer (keyPrefix) and a pointer to its record, so most
//   comparisons never touch the record. A loaded section's entries are one sorted array in
//   the arena; the first key added to it turns them into runs of at most 128 entries, so that
//   adding a key moves at most one run (bench_edit's ascending, descending and random rows).
//   A load sorts each section once, not at all when the file lists the keys sorted.
//
// - Records (Arena, arena.h). Every key and value lives in a record inside a few large
//   blocks that the store owns, with the loaded sections' names and key arrays: a load takes
//   one block sized from the file and a handful more at most, instead of allocations per
//   section and entry, and destroying the store frees those few blocks (load/16MiB, peak RSS).
//   A record is a small header of varint lengths followed by the entry's line exactly as a
//   save writes it, "key=value" and its line feed, so saving an entry is one copy (save/16MiB,
//   save/16MiB-tmpfs); a load that had to sort a section lays its records out again in key
//   order, so the save reads them in sequence. The header carries a bit saying that the line
//   is known to read back as the same entry, set for every entry a load made, so the save
//   skips checking those lines; and the table counts the sections and entries made since the
//   load, so that the save of a store holding none skips the check pass altogether.
//
// - Compaction. Overwritten values and removed sections leave dropped bytes in the arena;
//   once they outweigh the live ones (and pass one large block), everything live is copied
//   into a new arena, so edits never grow a store without bound.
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
#include <utility>
#include <vector>

namespace ORVAUtils {

// A section: its name and its keys.
struct Section {
    // In the arena for a loaded section, the key of its node for an added one. A removed
    // loaded section keeps its place with no name (data() nullptr); no live name is that.
    std::string_view name;
    KeyTable keys;

    bool removed() const { return name.data() == nullptr; }
};
// A large load holds millions of them.
static_assert(sizeof(Section) == 4 * sizeof(void*), "a section record is four words");

// Finds a section by name: open addressing with linear probing over one array of 8-byte slots.
// A slot holds a section's place (loaded sections first, then added ones) in its low bits and
// the rest of its name's hash code above them, so that a probe compares names only where the
// codes match, and growing moves the slots without hashing a name again. The place takes as
// many bits as the places in use need, widened (all slots laid out again) when they grow past
// them: a store of a few million sections keeps about 40 bits of each code, and no count of
// sections is too large. The hash is keyed, so that a file's section names cannot be chosen
// to collide.
class SectionIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    static std::uint64_t hash(std::string_view name) { return KeyedHash()(name); }

    // The place of the section with hash code code for which matches(place) is true, or kNone.
    template <typename Matches>
    std::size_t find(std::uint64_t code, const Matches& matches) const
    {
        if (slots_.empty())
            return kNone;
        const std::uint64_t tag = code & ~placeMask_;
        for (std::size_t at = home(tag);; at = after(at)) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0)
                return kNone;
            if ((slot & ~placeMask_) == tag && matches(placeOf(slot)))
                return placeOf(slot);
        }
    }
    // Makes room for count sections in all, at places below places, or for one more, so that
    // the inserts after it cannot fail.
    void reserve(std::size_t count, std::size_t places);
    void reserveOne(std::size_t places) { reserve(used_ + 1, places); }
    // Adds the section at place, whose name is not in the index yet; reserve() must come first.
    void insert(std::uint64_t code, std::size_t place) noexcept;
    // Adds every section of sections at its place, none of them in the index yet; reserve()
    // must make room first.
    void insertAll(const std::vector<Section>& sections) noexcept;
    // Removes the section at place, which the index holds; or gives it the place to instead.
    void erase(std::uint64_t code, std::size_t place) noexcept;
    void move(std::uint64_t code, std::size_t place, std::size_t to) noexcept;
    void swap(SectionIndex& other) noexcept;

private:
    // A slot is 0 when free, else (code & ~placeMask_) | (place + 1).
    std::size_t placeOf(std::uint64_t slot) const
    {
        return static_cast<std::size_t>((slot & placeMask_) - 1);
    }
    // The slot a tag belongs in: the tag scaled to the number of slots (any number), by the
    // high half of their product. Only the code's bits that a slot keeps decide it.
    std::size_t home(std::uint64_t tag) const
    {
#ifdef __SIZEOF_INT128__
        __extension__ using Wide = unsigned __int128;
        return static_cast<std::size_t>((static_cast<Wide>(tag) * slots_.size()) >> 64);
#else
        return static_cast<std::size_t>(tag % slots_.size());
#endif
    }
    // The slot after at, wrapping round; and how many steps from from lead to to that way.
    std::size_t after(std::size_t at) const
    {
        return at + 1 == slots_.size() ? 0 : at + 1;
    }
    std::size_t distance(std::size_t from, std::size_t to) const
    {
        return to >= from ? to - from : to + slots_.size() - from;
    }
    // The slot that holds the section at place.
    std::size_t slotOf(std::uint64_t code, std::size_t place) const;
    void put(std::uint64_t slot) noexcept;

    static constexpr std::size_t kFirstSize = 16;
    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
    std::uint64_t placeMask_ = 0;  // the low bits that hold place + 1
};

// Sections created after the load, by name; each node's Section views its key.
using AddedSections = std::map<std::string, Section, std::less<>>;

// Every live section in byte-wise order of the names: the loaded array and the added tree
// merged. Each element is a pair (name, keys).
class SectionWalk {
public:
    using Element = std::pair<std::string_view, const KeyTable&>;

    class Iterator {
    public:
        Iterator(const Section* loaded, const std::size_t* order, const std::size_t* orderEnd,
                 AddedSections::const_iterator added, AddedSections::const_iterator addedEnd);
        Element operator*() const;
        Iterator& operator++();
        bool operator!=(const Iterator& other) const
        {
            return order_ != other.order_ || added_ != other.added_;
        }

    private:
        // Whether the next section is the added one (else the loaded one).
        bool addedFirst() const;
        void skipRemoved();
        void prefetchAhead() const;

        const Section* loaded_;
        const std::size_t* order_;  // the next loaded section's place in loaded_
        const std::size_t* orderEnd_;
        AddedSections::const_iterator added_;
        AddedSections::const_iterator addedEnd_;
    };

    SectionWalk(const std::vector<Section>& loaded, const std::vector<std::size_t>& order,
                const AddedSections& added, std::size_t count)
        : loaded_(loaded), order_(order), added_(added), count_(count)
    {}
    Iterator begin() const;
    Iterator end() const;
    std::size_t size() const { return count_; }

private:
    const std::vector<Section>& loaded_;
    const std::vector<std::size_t>& order_;
    const AddedSections& added_;
    std::size_t count_;
};

// A struct, as the public header declares it; its members are private all the same.
struct SectionTable {
public:
    // Every section in byte-wise order of the names, for the walks of queries and the save.
    SectionWalk sections() const { return SectionWalk(loaded_, order_, added_, liveCount_); }

    // Whether a section or entry was made since the load (by createSection or setValue), so
    // that a line may not read back; a store that holds only what a load made skips that check.
    bool holdsUnchecked() const { return unchecked_ != 0; }

    // The section named name, or nullptr.
    const KeyTable* findSection(std::string_view name) const;
    KeyTable* findSection(std::string_view name);
    // The section named name, created empty when missing; created tells which.
    KeyTable& findOrCreateSection(std::string_view name, bool& created);
    // Removes the section and its entries; false when there is none.
    bool removeSection(std::string_view name);
    // Drops the section's entries; false when there is none.
    bool emptySection(std::string_view name);

    // The value of section/key, or nullopt when either is missing. Never inserts anything.
    std::optional<std::string_view> findEntry(std::string_view section, std::string_view key) const;

    // Stores value under section/key; when the key is missing, adds it only when create is
    // true and then creates the section as well.
    void setValue(std::string_view section, std::string_view key, std::string_view value,
                  bool create);

    // The loader's way in, on a fresh table: room for the records of a file of fileSize
    // bytes; a section's name; a record for a line "key=value" that it read (so known to
    // read back); a section's entries, in file order, once the section ends (left empty); and
    // last, every section in file order, none twice, and their places in loaded in
    // byte-wise order of the names.
    void reserveLoad(std::size_t fileSize);
    std::string_view addLoadedName(std::string_view name) { return arena_.addText(name); }
    const char* addLoadedRecord(std::string_view key, std::string_view value)
    {
        return arena_.add(key, value, true);
    }
    void assignLoadedEntries(KeyTable& keys, std::vector<Entry>& entries, SortScratch& scratch);
    void takeLoadedSections(std::vector<Section>& loaded, std::vector<std::size_t>& order);

    void swap(SectionTable& other) noexcept;

private:
    // The place of the section named name, whose hash code is code, or SectionIndex::kNone.
    std::size_t find(std::string_view name, std::uint64_t code) const;
    Section* find(std::string_view name);
    const Section* find(std::string_view name) const;
    // The section at a place the index holds: loaded_'s, then addedAt_'s.
    const Section& sectionAt(std::size_t place) const
    {
        return place < loaded_.size() ? loaded_[place] : addedAt_[place - loaded_.size()]->second;
    }
    Section& sectionAt(std::size_t place)
    {
        return const_cast<Section&>(std::as_const(*this).sectionAt(place));
    }
    std::size_t placeCount() const { return loaded_.size() + addedAt_.size(); }
    void dropEntries(const KeyTable& keys);
    // Copies everything live into a new arena once the dropped bytes outweigh it.
    void compactIfWasteful();

    std::vector<Section> loaded_;  // in file order; never grows after the load, the index points in
    std::vector<std::size_t> order_;  // places in loaded_, in byte-wise order of the names
    AddedSections added_;
    // The added sections by place (after loaded_'s), so that the index finds them; a removed
    // one's place goes to the last.
    std::vector<AddedSections::iterator> addedAt_;
    std::size_t liveCount_ = 0;  // sections in loaded_ not removed, and in added_
    std::size_t unchecked_ = 0;  // sections created and entries set since the load
    SectionIndex index_;         // holds the places of loaded_'s and addedAt_'s sections
    Arena arena_;
};

}  // namespace ORVAUtils
