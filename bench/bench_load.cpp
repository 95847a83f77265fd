// SPDX-License-Identifier: MIT
// Loading a file into an empty store, every implementation on the same files; and our load on
// growing files, which must stay linear.
#include "gen.h"
#include "harness.h"
#include "scale.h"
#include "store.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace bench;

// Times the load alone: making the empty store and destroying the full one happen outside.
void loadFile(benchmark::State& state, const StoreKind& kind, Size size)
{
    const Input& file = input(size);
    std::string problem;
    if (!loadChecked(kind, file, problem)) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<Store> store = kind.make();
        auto start = std::chrono::steady_clock::now();
        bool loaded = store->load(file.path.c_str());
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!loaded) {
            state.SkipWithError("a repeated load failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
    state.SetLabel(kind.structure);
}

void registerLoad(const std::string& workload, const StoreKind& kind, Size size)
{
    benchmark::RegisterBenchmark((workload + "/" + sizeName(size) + "/" + kind.name).c_str(),
                                 loadFile, kind, size)
        ->UseManualTime()
        ->Unit(size == Size::small ? benchmark::kMicrosecond : benchmark::kMillisecond)
        ->Repetitions(repetitions())
        ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv)
{
    for (Size size : {Size::small, Size::mib16})
        for (const StoreKind& kind : storeKinds())
            registerLoad("load", kind, size);
    for (Size size : {Size::mib1, Size::mib16, Size::mib128})
        registerLoad("growth", storeKinds().front(), size);
    return runRegistered(argc, argv);
}
