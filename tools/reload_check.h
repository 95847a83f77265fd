// SPDX-License-Identifier: MIT
// The check that an edited text still reads as the edited configuration, before it is written.
#pragma once

#include <orvautils/ConfParser.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvaconf {

// "" when text loads, by the library's own loader, to exactly the store edited; else where they
// first differ ("section 'a' key 'b'"), or "the whole file" when text does not load at all.
std::string reloadDifference(ORVAUtils::ConfParser& edited, std::string_view text);

// What edits that only set entries and add sections did to the store that a text loaded to:
// the sections they added, and each entry whose value they changed (or added) with the value
// it now has. Every change is named: entries and sections not named here are as the text
// loaded them. The names and values are viewed, not copied: they must outlive it.
class StoreChanges {
public:
    // A section that the store did not have before.
    void addSection(std::string_view section);
    // An entry whose value changed (or that is new), with its value now; the last one counts.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

private:
    friend bool provenByWalk(const StoreChanges& changes, std::string_view old,
                             std::string_view text);
    struct Entry {
        std::string_view key;
        std::string_view value;
    };
    struct Section {
        bool added = false;
        std::vector<Entry> entries;  // in the order first set
        // While keys come in byte order (a merge's come so, from a store) entries is sorted
        // and searched; from the first that does not, places holds where each key is.
        bool sorted = true;
        std::unordered_map<std::string_view, std::size_t> places;

        // The place of key in entries, npos when none; looked for first at hint, where a walk
        // over new lines in the order their keys were set finds it.
        std::size_t placeOf(std::string_view key, std::size_t hint) const;
    };
    std::map<std::string_view, Section> sections_;
    std::size_t addedSections_ = 0;
    std::size_t entries_ = 0;
};

// Whether text provably loads to the store that old loads to with changes made, without
// loading it; old must load. False means only that the reload must decide. One walk over both
// texts, lines read by the loader's own grammar (the reasoning is in the definition).
bool provenByWalk(const StoreChanges& changes, std::string_view old, std::string_view text);

}  // namespace orvaconf
