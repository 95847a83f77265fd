// SPDX-License-Identifier: MIT
#include "reload_check.h"

#include "conf/format.h"
#include "conf/load_text.h"
#include "text_lines.h"
#include "whole_store.h"

#include <optional>
#include <unordered_set>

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
    Section& changed = sections_[std::string(section)];
    addedSections_ += changed.added ? 0 : 1;
    changed.added = true;
}

void StoreChanges::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    std::map<std::string, std::string, std::less<>>& values =
        sections_[std::string(section)].values;
    const auto [entry, added] = values.try_emplace(std::string(key), value);
    if (!added)
        entry->second = value;
    entries_ += added ? 1 : 0;
}

// The walk lines up the two texts: a line of text equal to old's next line (as the loader reads
// them, so a last line that gained a line feed is equal) is kept; else, where both are entry
// lines of one key in one section, old's line is rewritten; else text's line is new. Any other
// difference (an old line left over at the end) gives no proof. What the new text loads to,
// given that old loads (every header of old names a section of the old store once, and no entry
// comes before the first), when the walk accepts:
//  - Every old header is kept, and each new header names a section that changes added, so one
//    not in the old store and so not in old, once: no header repeats, the load cannot fail on
//    one, and the sections are the old ones and the added ones.
//  - A kept entry line is in a section in text, the same as in old: no header was added above
//    it within its section (a line of a new section that held it would move it), so it still
//    gives its value to its old section and key.
//  - A new entry line is below a header (else the load fails) and sets, in that section, a key
//    that changes holds with exactly that value (the loader's trimmed reading of the line); no
//    later line of its section has its key, kept or new, so it is the one the loader keeps.
//  - An entry with no new line keeps all its lines, in its section and order (only entry lines
//    with a new line of the same key are rewritten, and no old line is otherwise dropped), so
//    it loads as in old, as the old store holds it; an entry that changes names has a new line,
//    since the walk counts one new line for each of them.
// So the new text loads to the old store with changes made. Comment and skipped lines, kept or
// new, give nothing to the load. Headers repeat nowhere, so the keys of a section's new lines
// are gathered between its header and the next only.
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
    std::unordered_set<std::string_view> newKeys;    // newSection's keys that have a new line
    std::unordered_set<std::string_view> newHeaders;
    std::size_t newEntries = 0;
    const auto enter = [&](std::string_view section) {
        newSection = section;
        const auto found = changes.sections_.find(section);
        changed = found == changes.sections_.end() ? nullptr : &found->second;
        if (!newKeys.empty())  // clearing costs its buckets, and millions of headers may follow
            newKeys.clear();
    };
    while (!newLines.done()) {
        const TextLine& line = newLines.next();
        const ORVAUtils::ParsedLine& parsed = line.parsed;
        if (oldLine && oldLine->text == line.text) {
            advanceOld();
            if (line.isHeader()) {
                oldSection = parsed.name;
                enter(parsed.name);
            } else if (line.isEntry() &&
                       (oldSection != newSection || newKeys.count(parsed.key) != 0)) {
                return false;
            }
            continue;
        }
        if (oldLine && oldLine->isEntry() && line.isEntry() && oldLine->parsed.key == parsed.key &&
            newSection && oldSection == newSection)
            advanceOld();  // rewritten: the new line below sets its key
        if (line.isHeader()) {
            enter(parsed.name);
            if (changed == nullptr || !changed->added || !newHeaders.insert(parsed.name).second)
                return false;
        } else if (line.isEntry()) {
            if (changed == nullptr)  // also before the first header
                return false;
            const auto value = changed->values.find(parsed.key);
            if (value == changed->values.end() || value->second != parsed.value ||
                !newKeys.insert(parsed.key).second)
                return false;
            ++newEntries;
        }
    }
    return !oldLine && newEntries == changes.entries_ &&
           newHeaders.size() == changes.addedSections_;
}

}  // namespace orvaconf
