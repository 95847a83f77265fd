// SPDX-License-Identifier: MIT
// The compared configuration stores, and the check every store passes before it is timed.
#include "store.h"

namespace bench {

// Holds the table of compared stores and the check that decides whether a loaded one may be used.
// The table is built on the first call, and its peer rows depend on the build's macros. A caller
// picks a kind, and loadChecked makes its store, loads the input and passes it to checkStore,
// whose empty string means success.
const std::vector<StoreKind>& storeKinds()
{
    static const std::vector<StoreKind> kinds = {
        {"orvautils", "arena, sorted runs", true, true, &makeOurStore},
#ifdef ORVAUTILS_BENCH_INIH
        {"inih+std::map", "std::map", true, false, &makeInihMapStore},
        {"inih parse-only", "none", false, false, &makeInihCountingParser},
#endif
#ifdef ORVAUTILS_BENCH_SIMPLEINI
        {"SimpleIni", "std::map", true, true, &makeSimpleIniStore},
#endif
#ifdef ORVAUTILS_BENCH_GLIB
        {"GKeyFile", "hash table", true, true, &makeGKeyFileStore},
#endif
#ifdef ORVAUTILS_BENCH_BOOST
        {"Boost.PropertyTree", "multi_index", true, true, &makePropertyTreeStore},
#endif
    };
    return kinds;
}

std::string checkStore(const StoreKind& kind, Store& store, const Input& input)
{
    if (store.sectionCount() != input.sections)
        return kind.name + ": " + std::to_string(store.sectionCount()) + " sections, expected " +
               std::to_string(input.sections);
    if (store.keyCount() != input.keys)
        return kind.name + ": " + std::to_string(store.keyCount()) + " keys, expected " +
               std::to_string(input.keys);
    // A parse-only kind stops here: its find returns false for everything, so the first sample
    // would fail.
    if (!kind.keepsEntries)
        return "";
    std::string value;
    for (const Entry& entry : input.samples) {
        // find runs first, so value is compared only after a hit has filled it.
        if (!store.find(entry.section, entry.key, value) || value != entry.value)
            return kind.name + ": wrong value for [" + entry.section + "] " + entry.key;
    }
    // The counts and samples cannot show a lookup that succeeds too often, so both kinds of miss
    // must return false.
    for (const auto* misses : {&input.missingKeys, &input.missingSections}) {
        for (const Entry& entry : *misses) {
            if (store.find(entry.section, entry.key, value))
                return kind.name + ": finds absent [" + entry.section + "] " + entry.key;
        }
    }
    return "";
}

std::unique_ptr<Store> loadChecked(const StoreKind& kind, const Input& input, std::string& problem)
{
    std::unique_ptr<Store> store = kind.make();
    if (!store->load(input.path.c_str()))
        problem = kind.name + ": cannot load " + input.path;
    else
        problem = checkStore(kind, *store, input);
    // After a failure the store is destroyed on return, and problem says why; on success
    // checkStore has set problem to "".
    return problem.empty() ? std::move(store) : nullptr;
}

}  // namespace bench
