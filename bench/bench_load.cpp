// SPDX-License-Identifier: MIT
// Loading a file into an empty store, every implementation on the same files; and our load on
// growing files, which must stay linear.
#include "conf/line_reader.h"
#include "gen.h"
#include "harness.h"
#include "scale.h"
#include "store.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using namespace bench;

// Times the load alone: making the empty store and destroying the full one happen outside.
// With reload, every load goes into the store that holds the file already, as a service that
// reads its settings again does: the old table goes as the new one comes (ours alone: the
// peers' stores are loaded empty).
void timeLoads(benchmark::State& state, const StoreKind& kind, Size size, bool reload)
{
    const Input& file = input(size);
    std::string problem;
    std::unique_ptr<Store> store = loadChecked(kind, file, problem);
    if (!store) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        if (!reload)
            store = kind.make();
        auto start = std::chrono::steady_clock::now();
        bool loaded = store->load(file.path.c_str());
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!loaded) {
            state.SkipWithError("a repeated load failed");
            break;
        }
    }
    problem = checkStore(kind, *store, file);
    if (!problem.empty())
        state.SkipWithError(problem.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
    state.SetLabel(kind.structure);
}

void loadFile(benchmark::State& state, const StoreKind& kind, Size size)
{
    timeLoads(state, kind, size, false);
}

void reloadFile(benchmark::State& state, const StoreKind& kind, Size size)
{
    timeLoads(state, kind, size, true);
}

// The machine's floor for any loader: open the file, read it in the loader's block size, find
// every line feed, close it. The bytes read, or 0 on a failure.
std::size_t readAndScan(const char* path, char* block, std::size_t& lines)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t total = 0;
    ssize_t count = 0;
    while ((count = ::read(fd, block, ORVAUtils::kReadBlockSize)) > 0) {
        total += static_cast<std::size_t>(count);
        const char* end = block + count;
        for (const char* at = block;
             (at = static_cast<const char*>(
                  std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;
             ++at)
            ++lines;
    }
    ::close(fd);
    return count == 0 ? total : 0;
}

void readAndScanLimit(benchmark::State& state, Size size)
{
    const Input& file = input(size);
    const std::unique_ptr<char[]> block(new char[ORVAUtils::kReadBlockSize]);
    std::size_t lines = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const std::size_t bytes = readAndScan(file.path.c_str(), block.get(), lines);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (bytes != file.bytes) {
            state.SkipWithError("the read did not return the whole file");
            break;
        }
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes));
    state.SetLabel("limit");
}

benchmark::internal::Benchmark* inMilliseconds(benchmark::internal::Benchmark* benchmark, Size size)
{
    return benchmark->UseManualTime()
        ->Unit(size == Size::small ? benchmark::kMicrosecond : benchmark::kMillisecond)
        ->Repetitions(repetitions())
        ->ReportAggregatesOnly(true);
}

void registerLoad(const std::string& workload, const StoreKind& kind, Size size,
                  void (*load)(benchmark::State&, const StoreKind&, Size) = loadFile)
{
    inMilliseconds(
        benchmark::RegisterBenchmark((workload + "/" + sizeName(size) + "/" + kind.name).c_str(),
                                     load, kind, size),
        size);
}

void registerLimit(const std::string& workload, Size size)
{
    inMilliseconds(
        benchmark::RegisterBenchmark((workload + "/" + sizeName(size) + "/read+scan limit").c_str(),
                                     readAndScanLimit, size),
        size);
}

}  // namespace

// Growth, the section-count, key-count and 1M-section reload rows are meant to run one size per
// process (bench/compare does so with --benchmark_filter): a process that loaded a smaller
// file before holds a heap shaped by it.
int main(int argc, char** argv)
{
    for (Size size : {Size::small, Size::mib16}) {
        for (const StoreKind& kind : storeKinds())
            registerLoad("load", kind, size);
        registerLimit("load", size);
    }
    for (Size size : {Size::mib1, Size::mib16, Size::mib128})
        registerLoad("growth", storeKinds().front(), size);
    for (Size size : {Size::sections125k, Size::sections1M}) {
        registerLoad("sections", storeKinds().front(), size);
        registerLimit("sections", size);
    }
    for (Size size : {Size::keys125k, Size::keys1M})
        registerLoad("keys", storeKinds().front(), size);
    for (Size size : {Size::mib16, Size::sections1M})
        registerLoad("reload", storeKinds().front(), size, reloadFile);
    return runRegistered(argc, argv);
}
