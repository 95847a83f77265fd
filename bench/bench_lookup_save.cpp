// SPDX-License-Identifier: MIT
// Lookups in a loaded store, and saving the loaded large store, every implementation alike.
#include "gen.h"
#include "harness.h"
#include "random.h"
#include "scale.h"
#include "store.h"
#include "workdir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

namespace {

using namespace bench;

constexpr std::size_t lookupCount = 200000;

// 80% present entries, 10% missing keys of present sections, 10% missing sections, shuffled.
std::vector<Entry> lookupMix(const Input& file)
{
    Random random(0x6c6f6f6b7570u);
    std::vector<Entry> queries;
    queries.reserve(lookupCount);
    auto pick = [&](const std::vector<Entry>& from, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            queries.push_back(from[random.below(from.size())]);
    };
    pick(file.samples, lookupCount * 8 / 10);
    pick(file.missingKeys, lookupCount / 10);
    pick(file.missingSections, lookupCount - queries.size());
    for (std::size_t i = queries.size() - 1; i > 0; --i)
        std::swap(queries[i], queries[random.below(i + 1)]);
    return queries;
}

// Each implementation's checked store of each file, loaded once and shared by its benchmarks.
Store* loadedStore(benchmark::State& state, const StoreKind& kind, Size size)
{
    static std::map<std::pair<std::string, Size>, std::unique_ptr<Store>> stores;
    std::unique_ptr<Store>& store = stores[{kind.name, size}];
    std::string problem;
    if (!store)
        store = loadChecked(kind, input(size), problem);
    if (!store)
        state.SkipWithError(problem.c_str());
    return store.get();
}

void lookups(benchmark::State& state, const StoreKind& kind, Size size)
{
    Store* store = loadedStore(state, kind, size);
    if (store == nullptr)
        return;
    const std::vector<Entry> queries = lookupMix(input(size));
    std::string value;
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const Entry& query : queries)
            found += store->find(query.section, query.key, value) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    if (found != lookupCount * 8 / 10)
        state.SkipWithError("lookups found a wrong number of entries");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
    state.SetLabel(kind.structure);
}

// Saves over the same file each time, as a program that keeps its settings does; the first
// save is read back by the same implementation and checked.
void save(benchmark::State& state, const StoreKind& kind, Size size)
{
    Store* store = loadedStore(state, kind, size);
    if (store == nullptr)
        return;
    Input saved = input(size);
    saved.path = workPath("saved by " + kind.name + ".conf");
    std::string problem;
    if (!store->save(saved.path.c_str()) || !loadChecked(kind, saved, problem)) {
        state.SkipWithError(problem.empty() ? "save failed" : problem.c_str());
        return;
    }
    for (auto _ : state) {
        if (!store->save(saved.path.c_str())) {
            state.SkipWithError("a repeated save failed");
            break;
        }
    }
    state.SetLabel(kind.structure);
}

}  // namespace

int main(int argc, char** argv)
{
    for (Size size : {Size::small, Size::mib16}) {
        for (const StoreKind& kind : storeKinds()) {
            if (!kind.keepsEntries)
                continue;
            benchmark::RegisterBenchmark(
                ("lookup/" + std::string(sizeName(size)) + "/" + kind.name).c_str(), lookups, kind,
                size)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(repetitions())
                ->ReportAggregatesOnly(true);
        }
    }
    for (const StoreKind& kind : storeKinds()) {
        if (!kind.saves)
            continue;
        benchmark::RegisterBenchmark(("save/16MiB/" + kind.name).c_str(), save, kind, Size::mib16)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(repetitions())
            ->ReportAggregatesOnly(true);
    }
    return runRegistered(argc, argv);
}
