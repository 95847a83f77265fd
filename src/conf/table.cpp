// SPDX-License-Identifier: MIT
#include "conf/table.h"

#include "conf/same_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace ORVAUtils {

namespace {

// The bits that hold place + 1 for every place below places.
std::uint64_t placeMaskFor(std::size_t places)
{
    std::uint64_t mask = 1;
    while (mask < places)
        mask = mask << 1 | 1;
    return mask;
}

}  // namespace

void SectionIndex::reserve(std::size_t count, std::size_t places)
{
    // At most seven eighths full, so that a probe ends soon at a free slot; a new size leaves
    // a quarter free, and growing at least doubles, so that adding sections one by one moves
    // each slot a few times at most. The place bits widen by doubling the places they hold,
    // so that too happens a few times at most. Places never reach 2^63: each is a section of
    // 32 bytes or more.
    const std::uint64_t mask = std::max(placeMaskFor(places), placeMask_);
    const bool roomy = count * 8 <= slots_.size() * 7;
    if (roomy && mask == placeMask_)
        return;
    const std::size_t size =
        roomy ? slots_.size() : std::max({kFirstSize, count + count / 3 + 1, slots_.size() * 2});
    std::vector<std::uint64_t> grown(size, 0);
    grown.swap(slots_);
    const std::uint64_t oldMask = placeMask_;
    placeMask_ = mask;
    // A slot keeps its place and gives up the code's bits that the wider place takes.
    for (const std::uint64_t slot : grown)
        if (slot != 0)
            put((slot & ~mask) | (slot & oldMask));
}

void SectionIndex::put(std::uint64_t slot) noexcept
{
    std::size_t at = home(slot & ~placeMask_);
    while (slots_[at] != 0)
        at = after(at);
    slots_[at] = slot;
}

void SectionIndex::insert(std::uint64_t code, std::size_t place) noexcept
{
    put((code & ~placeMask_) | (place + 1));
    ++used_;
}

void SectionIndex::insertAll(const std::vector<Section>& sections) noexcept
{
    // The slots are touched in random order: each section's slot is fetched ahead while the
    // names of the next kAhead are hashed, so that the inserts keep that many fetches in flight
    // instead of waiting on memory once a section.
    constexpr std::size_t kAhead = 16;
    std::uint64_t codes[kAhead];
    const std::size_t count = sections.size();
    for (std::size_t next = 0; next < count + kAhead; ++next) {
        std::uint64_t& code = codes[next % kAhead];
        if (next >= kAhead)
            insert(code, next - kAhead);
        if (next < count) {
            code = hash(sections[next].name);
            __builtin_prefetch(&slots_[home(code & ~placeMask_)]);
        }
    }
}

std::size_t SectionIndex::slotOf(std::uint64_t code, std::size_t place) const
{
    const std::uint64_t slot = (code & ~placeMask_) | (place + 1);
    std::size_t at = home(slot & ~placeMask_);
    while (slots_[at] != slot)
        at = after(at);
    return at;
}

void SectionIndex::erase(std::uint64_t code, std::size_t place) noexcept
{
    std::size_t at = slotOf(code, place);
    // Backward shift: each later slot of the probe sequence whose home lies at or before the
    // freed slot moves into it, so no probe ever stops short at the gap.
    for (std::size_t next = after(at); slots_[next] != 0; next = after(next)) {
        if (distance(home(slots_[next] & ~placeMask_), next) >= distance(at, next)) {
            slots_[at] = slots_[next];
            at = next;
        }
    }
    slots_[at] = 0;
    --used_;
}

void SectionIndex::move(std::uint64_t code, std::size_t place, std::size_t to) noexcept
{
    slots_[slotOf(code, place)] = (code & ~placeMask_) | (to + 1);
}

void SectionIndex::swap(SectionIndex& other) noexcept
{
    slots_.swap(other.slots_);
    std::swap(used_, other.used_);
    std::swap(placeMask_, other.placeMask_);
}

SectionWalk::Iterator::Iterator(const Section* loaded, const std::size_t* order,
                                const std::size_t* orderEnd, AddedSections::const_iterator added,
                                AddedSections::const_iterator addedEnd)
    : loaded_(loaded), order_(order), orderEnd_(orderEnd), added_(added), addedEnd_(addedEnd)
{
    skipRemoved();
}

bool SectionWalk::Iterator::addedFirst() const
{
    if (added_ == addedEnd_)
        return false;
    return order_ == orderEnd_ || added_->second.name < loaded_[*order_].name;
}

SectionWalk::Element SectionWalk::Iterator::operator*() const
{
    const Section& section = addedFirst() ? added_->second : loaded_[*order_];
    return {section.name, section.keys};
}

SectionWalk::Iterator& SectionWalk::Iterator::operator++()
{
    if (addedFirst()) {
        ++added_;
    } else {
        ++order_;
        skipRemoved();
        prefetchAhead();
    }
    return *this;
}

// The loaded sections lie in file order and the walk follows the names' order, so each one is
// a jump in memory: the section two ahead and the entries of the next one are fetched while
// this one is visited, so that the walk does not wait on each in turn.
void SectionWalk::Iterator::prefetchAhead() const
{
    const std::ptrdiff_t left = orderEnd_ - order_;
    if (left > 2)
        __builtin_prefetch(&loaded_[order_[2]]);
    if (left > 1)
        __builtin_prefetch(loaded_[order_[1]].keys.loaded());
}

void SectionWalk::Iterator::skipRemoved()
{
    while (order_ != orderEnd_ && loaded_[*order_].removed())
        ++order_;
}

SectionWalk::Iterator SectionWalk::begin() const
{
    const std::size_t* first = order_.data();
    return {loaded_.data(), first, first + order_.size(), added_.begin(), added_.end()};
}

SectionWalk::Iterator SectionWalk::end() const
{
    const std::size_t* last = order_.data() + order_.size();
    return {loaded_.data(), last, last, added_.end(), added_.end()};
}

std::size_t SectionTable::find(std::string_view name, std::uint64_t code) const
{
    return index_.find(
        code, [this, name](std::size_t place) { return sameText(sectionAt(place).name, name); });
}

const Section* SectionTable::find(std::string_view name) const
{
    const std::size_t place = find(name, SectionIndex::hash(name));
    return place != SectionIndex::kNone ? &sectionAt(place) : nullptr;
}

Section* SectionTable::find(std::string_view name)
{
    return const_cast<Section*>(std::as_const(*this).find(name));
}

const KeyTable* SectionTable::findSection(std::string_view name) const
{
    const Section* found = find(name);
    return found != nullptr ? &found->keys : nullptr;
}

KeyTable* SectionTable::findSection(std::string_view name)
{
    Section* found = find(name);
    return found != nullptr ? &found->keys : nullptr;
}

KeyTable& SectionTable::findOrCreateSection(std::string_view name, bool& created)
{
    const std::uint64_t code = SectionIndex::hash(name);
    created = false;
    if (Section* found = find(name))
        return found->keys;
    // Room first: once the node is made, nothing can fail.
    index_.reserveOne(placeCount() + 1);
    addedAt_.reserve(addedAt_.size() + 1);
    const AddedSections::iterator node = added_.emplace(std::string(name), Section{}).first;
    node->second.name = node->first;
    addedAt_.push_back(node);
    index_.insert(code, placeCount() - 1);
    ++liveCount_;
    ++unchecked_;
    created = true;
    return node->second.keys;
}

bool SectionTable::removeSection(std::string_view name)
{
    const std::uint64_t code = SectionIndex::hash(name);
    const std::size_t place = find(name, code);
    if (place == SectionIndex::kNone)
        return false;
    Section& found = sectionAt(place);
    dropEntries(found.keys);
    index_.erase(code, place);
    --liveCount_;
    if (place < loaded_.size()) {
        arena_.dropBytes(found.name.size());
        found.name = std::string_view();
        found.keys.clear();
    } else {
        // The last added section takes the freed place, so that the places stay dense.
        const std::size_t last = placeCount() - 1;
        const AddedSections::iterator node = addedAt_[place - loaded_.size()];
        if (place != last) {
            const AddedSections::iterator moved = addedAt_.back();
            index_.move(SectionIndex::hash(moved->first), last, place);
            addedAt_[place - loaded_.size()] = moved;
        }
        addedAt_.pop_back();
        added_.erase(node);
    }
    compactIfWasteful();
    return true;
}

bool SectionTable::emptySection(std::string_view name)
{
    KeyTable* keys = findSection(name);
    if (keys == nullptr)
        return false;
    dropEntries(*keys);
    keys->clear();
    compactIfWasteful();
    return true;
}

std::optional<std::string_view> SectionTable::findEntry(std::string_view section,
                                                        std::string_view key) const
{
    const KeyTable* keys = findSection(section);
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
            ++unchecked_;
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
    const std::size_t adopted = keys->loadedSize();
    keys->insert(place, {prefix, arena_.add(key, value, false)});
    ++unchecked_;
    // The section's loaded array was copied into runs.
    arena_.dropBytes(adopted * sizeof(Entry));
}

void SectionTable::reserveLoad(std::size_t fileSize)
{
    // A record is its line with two bytes of header for most, a name its header line less
    // three bytes, and each entry takes sizeof(Entry) bytes more: half the file again holds
    // all of that for lines of 40 bytes and more. Files of shorter lines take further blocks.
    arena_.reserve(fileSize + fileSize / 2);
}

void SectionTable::assignLoadedEntries(KeyTable& keys, std::vector<Entry>& entries,
                                       SortScratch& scratch)
{
    const std::size_t kept =
        KeyTable::sortFileOrder(entries.data(), entries.size(), scratch, arena_);
    // An empty section takes no array, nor the bytes that would align one.
    if (kept != 0) {
        Entry* array = arena_.addArray<Entry>(kept);
        std::copy(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept), array);
        keys.adoptSorted(array, kept);
    }
    entries.clear();
}

void SectionTable::takeLoadedSections(std::vector<Section>& loaded, std::vector<std::size_t>& order)
{
    index_.reserve(loaded.size(), loaded.size());
    loaded_.swap(loaded);
    order_.swap(order);
    index_.insertAll(loaded_);
    liveCount_ = loaded_.size();
}

void SectionTable::swap(SectionTable& other) noexcept
{
    loaded_.swap(other.loaded_);
    order_.swap(other.order_);
    added_.swap(other.added_);
    addedAt_.swap(other.addedAt_);
    std::swap(liveCount_, other.liveCount_);
    std::swap(unchecked_, other.unchecked_);
    index_.swap(other.index_);
    arena_.swap(other.arena_);
}

void SectionTable::dropEntries(const KeyTable& keys)
{
    keys.forEach([this](const Entry& entry) {
        arena_.drop(entry.record);
        return true;
    });
    arena_.dropBytes(keys.loadedSize() * sizeof(Entry));
}

void SectionTable::compactIfWasteful()
{
    if (!arena_.mostlyDropped())
        return;
    // Everything new is made before anything changes: a failed allocation leaves the store
    // in its old arena, untouched.
    Arena compacted;
    std::vector<std::string_view> names;  // of the live loaded sections, in order
    std::vector<Entry*> arrays;           // their loaded entries' copies, in order
    std::vector<const char*> records;     // of the entries in runs, in walk order
    const auto copyRecord = [&compacted](const char* record) {
        const Record read = readRecord(record);
        return compacted.add(read.key, read.value, read.readsBack);
    };
    const auto copy = [&](const Section& section, bool loaded) {
        if (loaded)
            names.push_back(compacted.addText(section.name));
        const KeyTable& keys = section.keys;
        if (keys.loaded() != nullptr) {
            Entry* array = compacted.addArray<Entry>(keys.loadedSize());
            for (std::size_t i = 0; i < keys.loadedSize(); ++i)
                array[i] = {keys.loaded()[i].prefix, copyRecord(keys.loaded()[i].record)};
            arrays.push_back(array);
            return;
        }
        keys.forEach([&](const Entry& entry) {
            records.push_back(copyRecord(entry.record));
            return true;
        });
    };
    for (const Section& section : loaded_)
        if (!section.removed())
            copy(section, true);
    for (const auto& added : added_)
        copy(added.second, false);
    auto name = names.begin();
    auto array = arrays.begin();
    auto record = records.begin();
    const auto commit = [&](Section& section, bool loaded) {
        if (loaded)
            section.name = *name++;
        KeyTable& keys = section.keys;
        if (keys.loaded() != nullptr) {
            keys.adoptSorted(*array++, keys.loadedSize());
            return;
        }
        keys.forEach([&record](Entry& entry) {
            entry.record = *record++;
            return true;
        });
    };
    for (Section& section : loaded_)
        if (!section.removed())
            commit(section, true);
    for (auto& added : added_)
        commit(added.second, false);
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
