// SPDX-License-Identifier: MIT
#include "store_edit.h"

#include <utility>
#include <vector>

namespace orvaconf {
namespace {

using ORVAUtils::ConfParser;

// Reads the current value before writing, since the effect depends on what was there: with key a
// holding 1, a set to 1 writes nothing and gives kUnchanged, a set to 2 gives kChanged, and a set
// of an absent key gives kAdded.
Effect setValue(ConfParser& store, const Edit& edit)
{
    std::string current;
    const bool existed = store.getValue(edit.section, edit.key, current) != 0;
    if (existed && current == edit.value)
        return Effect::kUnchanged;
    store.setValue(edit.section, edit.key, edit.value, true);
    return existed ? Effect::kChanged : Effect::kAdded;
}

// The store has no call that removes one key: the section is emptied and its other entries
// are set again.
Effect removeKey(ConfParser& store, const Edit& edit)
{
    std::string value;
    if (!store.getValue(edit.section, edit.key, value))
        return Effect::kNotFound;
    // Every other entry must be copied out before the section is emptied, as the values are read
    // from the store itself. With a, b and c in the section and b to remove, kept holds a and c,
    // which are then set again in that order.
    std::vector<std::pair<std::string, std::string>> kept;
    for (std::string& key : store.enumSectionKeys(edit.section))
        if (key != edit.key && store.getValue(edit.section, key, value))
            kept.emplace_back(std::move(key), value);
    store.emptySection(edit.section);
    for (const auto& [key, keptValue] : kept)
        store.setValue(edit.section, key, keptValue, true);
    return Effect::kChanged;
}

Effect emptySection(ConfParser& store, const Edit& edit)
{
    if (!store.hasSection(edit.section))
        return Effect::kNotFound;
    // A section that exists without keys is already as asked, so it gives kUnchanged, while a
    // missing one gives kNotFound.
    if (store.enumSectionKeys(edit.section).empty())
        return Effect::kUnchanged;
    store.emptySection(edit.section);
    return Effect::kChanged;
}

}  // namespace

Effect applyToStore(ConfParser& store, const Edit& edit)
{
    switch (edit.kind) {
        case Edit::Kind::kSet:
            return setValue(store, edit);
        case Edit::Kind::kCreateSection:
            return store.createSection(edit.section) != 0 ? Effect::kChanged : Effect::kUnchanged;
        case Edit::Kind::kRemoveKey:
            return removeKey(store, edit);
        case Edit::Kind::kRemoveSection:
            // Asked first because the result of removeSection is not looked at.
            if (!store.hasSection(edit.section))
                return Effect::kNotFound;
            store.removeSection(edit.section);
            return Effect::kChanged;
        case Edit::Kind::kEmptySection:
            return emptySection(store, edit);
    }
    // Reached only when kind holds none of the enumerators, as every case above returns.
    return Effect::kUnchanged;
}

// Makes no check of its own and reports nothing: whether the edit applies is settled by the effect
// that applyToStore returned for it.
void applyToText(ConfText& text, const Edit& edit)
{
    switch (edit.kind) {
        case Edit::Kind::kSet:
            text.setValue(edit.section, edit.key, edit.value);
            break;
        case Edit::Kind::kCreateSection:
            text.createSection(edit.section);
            break;
        case Edit::Kind::kRemoveKey:
            text.removeKey(edit.section, edit.key);
            break;
        case Edit::Kind::kRemoveSection:
            text.removeSection(edit.section);
            break;
        case Edit::Kind::kEmptySection:
            text.emptySection(edit.section);
            break;
    }
}

}  // namespace orvaconf
