// SPDX-License-Identifier: MIT
// The store's two-level table, shared by the loader, queries, editing and saving.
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
#include <unordered_map>
#include <vector>

namespace ORVAUtils {

// A few thousand sections at most in practice: a tree keeps them in order and adding one
// cheap, and a hash index beside it finds them without walking the tree. The index's hash is
// keyed, so that a file's section names cannot be chosen to collide.
using SectionMap = std::map<std::string, KeyTable, std::less<>>;

struct SectionTable {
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

    void swap(SectionTable& other) noexcept;

    SectionMap sections;
    std::unordered_map<std::string_view, KeyTable*, KeyedHash>
        index;  // views of the names in sections
    Arena arena;

private:
    void dropEntries(const KeyTable& keys);
    // Copies the live records into a new arena once the dropped ones outweigh them.
    void compactIfWasteful();
};

}  // namespace ORVAUtils
