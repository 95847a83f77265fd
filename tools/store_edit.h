// SPDX-License-Identifier: MIT
// One edit of a configuration, applied both to the library's store (by its own edit calls)
// and to the file's text, so that the two can be checked against each other before a write.
#pragma once

#include "conf_text.h"

#include <orvautils/ConfParser.h>

#include <string>
#include <vector>

namespace orvaconf {

struct Edit {
    enum class Kind { kSet, kCreateSection, kRemoveKey, kRemoveSection, kEmptySection };
    Kind kind;
    std::string section;
    std::string key;    // kSet, kRemoveKey
    std::string value;  // kSet
};

enum class Effect { kChanged, kUnchanged, kNotFound };

// What the edit does to the store: kNotFound (nothing done) when the section, or for
// kRemoveKey the key, does not exist; kUnchanged when the store already is as asked.
Effect applyToStore(ORVAUtils::ConfParser& store, const Edit& edit);

// The same edit on the file's text; call only for an edit that changed the store.
void applyToText(ConfText& text, const Edit& edit);

// Calls visit(section, key, value) for every entry, in the store's byte-wise order, and
// visitSection(section) before each section's entries.
template <typename VisitSection, typename Visit>
void forEachEntry(ORVAUtils::ConfParser& store, VisitSection visitSection, Visit visit)
{
    for (const std::string& section : store.enumSections()) {
        const std::vector<std::string> keys = store.enumSectionKeys(section);
        visitSection(section);
        std::string value;
        for (const std::string& key : keys) {
            store.getValue(section, key, value);
            visit(section, key, value);
        }
    }
}

// Where two stores first differ ("section 'a' key 'b'"), or "" when they are equal.
std::string firstDifference(ORVAUtils::ConfParser& left, ORVAUtils::ConfParser& right);

}  // namespace orvaconf
