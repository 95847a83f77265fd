// SPDX-License-Identifier: MIT
// Lookups in a loaded store, and saving the loaded large store, every implementation alike.
#include "gen.h"
#include "harness.h"
#include "random.h"
#include "scale.h"
#include "store.h"
#include "workdir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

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

// Where a save writes: the run's directory, or a private tmpfs.
std::string savePath(bool onTmpfs, const std::string& name)
{
    return onTmpfs ? tmpfsPath(name) : workPath(name);
}

// Saves over the same file each time, as a program that keeps its settings does; the first
// save is read back by the same implementation and checked.
void save(benchmark::State& state, const StoreKind& kind, Size size, bool onTmpfs)
{
    Store* store = loadedStore(state, kind, size);
    if (store == nullptr)
        return;
    Input saved = input(size);
    saved.path = savePath(onTmpfs, "saved by " + kind.name + ".conf");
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

// The bytes our store saves, as the limits write them.
std::string savedText(benchmark::State& state, Size size)
{
    Store* store = loadedStore(state, storeKinds().front(), size);
    const std::string path = workPath("saved text.conf");
    if (store == nullptr || !store->save(path.c_str()))
        return "";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when text was written to path whole: one write call for it, then fsync when asked.
bool writeText(const std::string& path, const std::string& text, bool sync)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    const bool synced = !sync || ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced && written == text.size();
}

// True when text replaced path as a safe replace must: a new file beside it, written with one
// call and synced, renamed over path, and the directory synced.
bool replaceText(const std::string& path, const std::string& text)
{
    const std::string fresh = path + ".new";
    if (!writeText(fresh, text, true) || ::rename(fresh.c_str(), path.c_str()) != 0)
        return false;
    const int directory =
        ::open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    const bool synced = ::fsync(directory) == 0;
    return ::close(directory) == 0 && synced;
}

// How a limit row puts the text in place.
enum class LimitKind { write, writeAndSync, replace };

// The machine's floor for a save: the same bytes written over the same file system's file
// (plain, or synced), or put in place by the steps that a safe replace cannot skip.
void saveLimit(benchmark::State& state, Size size, bool onTmpfs, LimitKind limit)
{
    const std::string text = savedText(state, size);
    const std::string path = savePath(onTmpfs, "written by the limit.conf");
    if (text.empty()) {
        state.SkipWithError("our save failed");
        return;
    }
    for (auto _ : state) {
        const bool done = limit == LimitKind::replace
                              ? replaceText(path, text)
                              : writeText(path, text, limit == LimitKind::writeAndSync);
        if (!done) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    state.SetLabel("limit");
}

// Median of a few rounds of wall time, in milliseconds, as every save row is shown.
void asSaveRow(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions())
        ->ReportAggregatesOnly(true);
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
    const bool tmpfs = !tmpfsPath("").empty();
    if (!tmpfs)
        std::fprintf(stderr, "no private tmpfs (mounting one takes root): its save rows skipped\n");
    for (const bool onTmpfs : {false, true}) {
        if (onTmpfs && !tmpfs)
            continue;
        const std::string workload = onTmpfs ? "save/16MiB-tmpfs/" : "save/16MiB/";
        for (const StoreKind& kind : storeKinds()) {
            // Ours alone on the tmpfs: its row is judged against the plain write there.
            if (!kind.saves || (onTmpfs && kind.name != storeKinds().front().name))
                continue;
            asSaveRow(benchmark::RegisterBenchmark((workload + kind.name).c_str(), save, kind,
                                                   Size::mib16, onTmpfs));
        }
        asSaveRow(benchmark::RegisterBenchmark((workload + "write+fsync limit").c_str(), saveLimit,
                                               Size::mib16, onTmpfs, LimitKind::writeAndSync));
        asSaveRow(benchmark::RegisterBenchmark((workload + "write limit").c_str(), saveLimit,
                                               Size::mib16, onTmpfs, LimitKind::write));
        asSaveRow(benchmark::RegisterBenchmark((workload + "replace limit").c_str(), saveLimit,
                                               Size::mib16, onTmpfs, LimitKind::replace));
    }
    return runRegistered(argc, argv);
}
