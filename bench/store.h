// SPDX-License-Identifier: MIT
// One configuration store per compared implementation, behind one interface, so that every
// workload runs the same code for all of them and checks them by the same rules.
#pragma once

#include "gen.h"

#include <memory>
#include <string>
#include <vector>

namespace bench {

class Store {
public:
    virtual ~Store() = default;
    // Loads path into this store, which is empty (ours: or replaces what it holds); false when
    // the implementation reports failure.
    virtual bool load(const char* path) = 0;
    virtual std::size_t sectionCount() = 0;
    virtual std::size_t keyCount() = 0;
    // Copies the value of section/key into value, as our getValue does; false when missing.
    virtual bool find(const std::string& section, const std::string& key, std::string& value) = 0;
    // Writes the store to path the way the implementation saves.
    virtual bool save(const char* path) = 0;
    // Stores value under section/key with the implementation's own set call, creating both
    // when missing.
    virtual void set(const std::string& section, const std::string& key,
                     const std::string& value) = 0;
};

struct StoreKind {
    std::string name;
    std::string structure;  // what holds the entries, shown with the results
    bool keepsEntries;      // false: parses without storing (the parse-only limit)
    bool saves;
    std::unique_ptr<Store> (*make)();
};

// Ours first, then every peer found at build time.
const std::vector<StoreKind>& storeKinds();

// "" when store holds exactly input's sections and keys and its sampled values (counts only
// when kind keeps no entries), else what is wrong.
std::string checkStore(const StoreKind& kind, Store& store, const Input& input);

// A new store of kind loaded from input and checked; nullptr with problem set when either fails.
std::unique_ptr<Store> loadChecked(const StoreKind& kind, const Input& input, std::string& problem);

// The implementations, each in its own file; peers are built only when installed.
std::unique_ptr<Store> makeOurStore();
std::unique_ptr<Store> makeInihMapStore();
std::unique_ptr<Store> makeInihCountingParser();
std::unique_ptr<Store> makeSimpleIniStore();
std::unique_ptr<Store> makeGKeyFileStore();
std::unique_ptr<Store> makePropertyTreeStore();

}  // namespace bench
