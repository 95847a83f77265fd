// SPDX-License-Identifier: MIT
// Adding many new keys to one section of an empty store: ours in ascending, descending and
// random order, which must cost about the same, and every peer's own set call in random order.
#include "harness.h"
#include "random.h"
#include "scale.h"
#include "store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using namespace bench;

enum class Order { ascending, descending, random };

const char* orderName(Order order)
{
    switch (order) {
        case Order::ascending:
            return "ascending";
        case Order::descending:
            return "descending";
        case Order::random:
            return "random";
    }
    return "";
}

// Distinct keys of 8 to 24 bytes, as in the generated files, in the given order.
std::vector<std::string> keysIn(Order order)
{
    const auto count = static_cast<std::size_t>(iterations(100000));
    Random random(0x65646974u);
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string key(random.between(8, 24), ' ');
        for (char& c : key)
            c = static_cast<char>('a' + random.below(26));
        keys.push_back(key + "." + std::to_string(i));  // distinct whatever the letters
    }
    if (order != Order::random)
        std::sort(keys.begin(), keys.end());
    if (order == Order::descending)
        std::reverse(keys.begin(), keys.end());
    return keys;
}

// Times the set calls alone: making the empty store and destroying the full one happen outside.
void addKeys(benchmark::State& state, const StoreKind& kind, Order order)
{
    const std::vector<std::string> keys = keysIn(order);
    const std::string section = "section";
    const std::string value = "value";
    for (auto _ : state) {
        std::unique_ptr<Store> store = kind.make();
        auto start = std::chrono::steady_clock::now();
        for (const std::string& key : keys)
            store->set(section, key, value);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        std::string found;
        if (store->keyCount() != keys.size() || !store->find(section, keys.front(), found) ||
            found != value) {
            state.SkipWithError("the store does not hold every key added");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
    state.SetLabel(kind.structure);
}

}  // namespace

int main(int argc, char** argv)
{
    for (const StoreKind& kind : storeKinds()) {
        if (!kind.keepsEntries)
            continue;
        for (Order order : {Order::ascending, Order::descending, Order::random}) {
            if (order != Order::random && kind.name != storeKinds().front().name)
                continue;  // the peers in one order: the row to beat
            benchmark::RegisterBenchmark(
                ("edit/100k-" + std::string(orderName(order)) + "/" + kind.name).c_str(), addKeys,
                kind, order)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(repetitions())
                ->ReportAggregatesOnly(true);
        }
    }
    return runRegistered(argc, argv);
}
