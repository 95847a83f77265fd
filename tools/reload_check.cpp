// SPDX-License-Identifier: MIT
#include "reload_check.h"

#include "conf/format.h"
#include "conf/load_text.h"
#include "text_lines.h"
#include "whole_store.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

namespace orvaconf {

std::string reloadDifference(ORVAUtils::ConfParser& edited, std::string_view text)
{
    ORVAUtils::ConfParser reread;
    if (ORVAUtils::loadFromText(reread, text) == 0)
        return "the whole file";
    return firstDifference(edited, reread);
}

void StoreChanges::addSection(std::string_view section)
{
    Section& changed = sections_[section];
    addedSections_ += changed.added ? 0 : 1;
    changed.added = true;
}

void StoreChanges::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    Section& changed = sections_[section];
    std::vector<Entry>& entries = changed.entries;
    if (changed.sorted && (entries.empty() || entries.back().key < key)) {
        entries.push_back({key, value});
        ++entries_;
        return;
    }
    if (changed.sorted) {
        changed.sorted = false;
        for (std::size_t place = 0; place < entries.size(); ++place)
            changed.places.emplace(entries[place].key, place);
    }
    const auto [place, added] = changed.places.try_emplace(key, entries.size());
    if (added)
        entries.push_back({key, value});
    else
        entries[place->second].value = value;
    entries_ += added ? 1 : 0;
}

std::size_t StoreChanges::Section::placeOf(std::string_view key, std::size_t hint) const
{
    if (hint < entries.size() && entries[hint].key == key)
        return hint;
    if (sorted) {
        const auto found = std::lower_bound(
            entries.begin(), entries.end(), key,
            [](const Entry& entry, std::string_view sought) { return entry.key < sought; });
        return found != entries.end() && found->key == key
                   ? static_cast<std::size_t>(found - entries.begin())
                   : std::string_view::npos;
    }
    const auto found = places.find(key);
    return found == places.end() ? std::string_view::npos : found->second;
}

namespace {

// A line whose loss the load cannot tell: a comment, a blank line, a line that it skips.
bool dropsNothing(const TextLine& line)
{
    return !line.isHeader() && !line.isEntry();
}

}  // namespace

// The walk lines up the two texts. A line of text that equals old's next line byte for byte,
// line feed aside (so a last line that gained one is equal), is kept. Else old's next line is
// passed over where the load cannot miss it (a comment, blank or skipped line: dropped) or
// where it and text's line are entry lines of one key in one section (rewritten), and text's
// line is new. Old lines that no new line follows are dropped alike; a header or an entry
// among them gives no proof. Given that old loads (each header of old names a section of the
// old store, once, and no entry comes before the first), what text loads to when the walk
// accepts it:
//  - Every old header is kept, and each new header names a section that changes added (one
//    not in the old store, and none that a kept header names) and that no other new header
//    names: no header repeats, and the sections are the old ones and the added ones.
//  - A kept entry line is in the same section in text as in old (a new header above it within
//    its section would have moved it), so it still gives its value to its old section and key.
//  - A new entry line is below a header (else the load fails) and sets, in its section, a key
//    that changes holds with exactly the value the loader reads from the line; no later line
//    of its section has its key, kept or new, so it is the line the loader keeps.
//  - Only entry lines with a new line of their key after them are passed over, so an entry
//    without a new line keeps all its lines, in its section and order, and loads as in old, as
//    the old store holds it. Every entry that changes names has a new line: the walk counts
//    one for each, and no key has two in a section.
// So text loads to the old store with changes made. Comment and skipped lines give nothing to
// a load, kept, new or dropped. As no header repeats, a section's new keys are gathered
// between its header and the next only.
bool provenByWalk(const StoreChanges& changes, std::string_view old, std::string_view text)
{
    LineWalk oldLines(old);
    LineWalk newLines(text);
    std::optional<TextLine> oldLine;  // old's next line, not yet lined up
    const auto advanceOld = [&] {
        oldLine.reset();
        if (!oldLines.done())
            oldLine = oldLines.next();
    };
    advanceOld();
    std::optional<std::string_view> oldSection;
    std::optional<std::string_view> newSection;
    const StoreChanges::Section* changed = nullptr;  // what changes holds of newSection
    std::vector<bool> walked;  // by place in changed's entries: the entry has a new line
    std::size_t next = 0;      // the place after the last entry walked: where the next one is
    std::unordered_set<std::string_view> newHeaders;
    std::size_t newEntries = 0;
    const auto enter = [&](std::string_view section) {
        newSection = section;
        const auto found = changes.sections_.find(section);
        changed = found == changes.sections_.end() ? nullptr : &found->second;
        walked.assign(changed == nullptr ? 0 : changed->entries.size(), false);
        next = 0;
    };
    // Whether a line of key in newSection came before, as a new line.
    const auto walkedBefore = [&](std::string_view key) {
        if (next == 0)
            return false;
        const std::size_t place = changed->placeOf(key, next);
        return place != std::string_view::npos && walked[place];
    };
    while (!newLines.done()) {
        const TextLine& line = newLines.next();
        const ORVAUtils::ParsedLine& parsed = line.parsed;
        if (oldLine && oldLine->text == line.text) {
            advanceOld();
            if (line.isHeader()) {
                oldSection = parsed.name;
                enter(parsed.name);
                if (changed != nullptr && changed->added)
                    return false;  // a section said to be added that old has
            } else if (line.isEntry() && (oldSection != newSection || walkedBefore(parsed.key))) {
                return false;
            }
            continue;
        }
        if (oldLine && (dropsNothing(*oldLine) ||
                        (oldLine->isEntry() && line.isEntry() &&
                         oldLine->parsed.key == parsed.key && oldSection == newSection)))
            advanceOld();  // rewritten, or dropped: the new line below is walked as new
        if (line.isHeader()) {
            enter(parsed.name);
            if (changed == nullptr || !changed->added || !newHeaders.insert(parsed.name).second)
                return false;
        } else if (line.isEntry()) {
            if (changed == nullptr)  // also before the first header
                return false;
            const std::size_t place = changed->placeOf(parsed.key, next);
            if (place == std::string_view::npos || changed->entries[place].value != parsed.value ||
                walked[place])
                return false;
            walked[place] = true;
            next = place + 1;
            ++newEntries;
        }
    }
    for (; oldLine; advanceOld())
        if (!dropsNothing(*oldLine))
            return false;
    return newEntries == changes.entries_ && newHeaders.size() == changes.addedSections_;
}

}  // namespace orvaconf
