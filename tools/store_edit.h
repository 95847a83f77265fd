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

enum class Effect { kChanged, kAdded, kUnchanged, kNotFound };

// What the edit does to the store: kNotFound (nothing done) when the section, or for
// kRemoveKey the key, does not exist; kUnchanged when the store already is as asked; kAdded
// for a kSet of a key that was not there; else kChanged.
Effect applyToStore(ORVAUtils::ConfParser& store, const Edit& edit);

// The same edit on the file's text; call only for an edit that changed the store.
void applyToText(ConfText& text, const Edit& edit);

}  // namespace orvaconf
