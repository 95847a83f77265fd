// SPDX-License-Identifier: MIT
// Starting /bin/true and waiting for it, from a small parent and from one holding 1 GiB; and
// capturing a child's output, one large stream or two at once, with a fresh runner (or string)
// per run and with one kept across runs, and one stream beside another capture that the process
// holds.
//
// With --small-parent only the small-parent rows run: bench/compare starts the program for them
// on its own, so that they measure a fresh process that holds nothing but the benchmark
// library's state (a fork's cost grows with the parent's memory).
#include "gen.h"
#include "harness.h"
#include "scale.h"
#include "spawner.h"
#include "two_streams.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace bench;

// Heap that the parent holds while it spawns, every page touched, so a fork has every page
// table entry to copy.
std::unique_ptr<char[]> touchedHeap(std::size_t bytes)
{
    auto heap = std::make_unique<char[]>(bytes);
    std::memset(heap.get(), 1, bytes);
    benchmark::DoNotOptimize(heap.get());
    return heap;
}

void spawnTrue(benchmark::State& state, const Spawner& spawner, std::size_t heldBytes)
{
    const auto held = touchedHeap(heldBytes);
    const char* const success[] = {"/bin/true", nullptr};
    const char* const failure[] = {"/bin/false", nullptr};
    if (spawner.run(success) != 0 || spawner.run(failure) != 1) {
        state.SkipWithError("wrong exit status for /bin/true or /bin/false");
        return;
    }
    for (auto _ : state) {
        if (spawner.run(success) != 0) {
            state.SkipWithError("a run of /bin/true failed");
            break;
        }
    }
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How a caller captures: a fresh runner (or string) per run, or one kept across runs; and
// whether the copy out of the implementation is timed too.
struct CaptureMode {
    bool kept;
    bool withFetch;
    // The process also holds another capture of the same output all along, as a service with
    // a kept runner does (ours: that runner and its buffers).
    bool holding = false;
};

// Captures what argv writes, checking the first run's bytes and the last run's sizes. Between
// runs the process holds only what the caller's way of capturing holds: with a fresh runner,
// not the previous one (a fork's cost grows with the parent's memory), nor the expected text.
void capture(benchmark::State& state, const Spawner& spawner, const char* const* argv,
             std::string out, std::string err, CaptureMode mode)
{
    const bool both = !err.empty();
    Captured captured;
    // A copy of the text, leaving captured (and so what a kept run uses again) as it is.
    auto fetched = [&] {
        Captured copy = captured;
        if (copy.fetch != nullptr)
            copy.fetch(copy);
        return copy;
    };
    if (spawner.capture(argv, both, false, captured) != 0 || fetched().out != out ||
        fetched().err != err) {
        state.SkipWithError("captured text differs from what the child wrote");
        return;
    }
    const std::size_t outSize = out.size();
    const std::size_t errSize = err.size();
    out = std::string();
    err = std::string();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!mode.kept)
            captured = Captured();
        int status = spawner.capture(argv, both, mode.kept, captured);
        if (mode.withFetch)
            fetched();
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (status != 0) {
            state.SkipWithError("a capture failed");
            break;
        }
    }
    if (fetched().out.size() != outSize || fetched().err.size() != errSize)
        state.SkipWithError("a capture lost text");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (outSize + errSize)));
}

void captureCat(benchmark::State& state, const Spawner& spawner, CaptureMode mode)
{
    const Input& text = input(Size::mib64);
    const char* const argv[] = {"/bin/cat", text.path.c_str(), nullptr};
    Captured held;
    if (mode.holding && spawner.capture(argv, false, false, held) != 0) {
        state.SkipWithError("the held capture failed");
        return;
    }
    capture(state, spawner, argv, fileText(text.path), "", mode);
}

void captureBoth(benchmark::State& state, const Spawner& spawner, CaptureMode mode)
{
    const std::string bytes = std::to_string(scaled(8 * MiB));
    const char* const argv[] = {ORVAUTILS_BENCH_TWO_STREAMS, bytes.c_str(), nullptr};
    capture(state, spawner, argv, streamText('a', scaled(8 * MiB)),
            streamText('A', scaled(8 * MiB)), mode);
}

benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* benchmark)
{
    return benchmark->Repetitions(repetitions())->ReportAggregatesOnly(true);
}

// The run alone, and for an implementation that keeps the text, also with the copy out; with
// kept, the "-kept" row of the workload, where one runner (or string) serves every run.
// With holding, the "-holding-64MiB" row, where the process holds another capture all along.
void registerCapture(const char* workload,
                     void (*function)(benchmark::State&, const Spawner&, CaptureMode),
                     const Spawner& spawner, bool kept, bool holding = false)
{
    for (bool withFetch : {false, true}) {
        if (withFetch && !spawner.keepsText)
            continue;
        std::string name = std::string(workload) + (kept ? "-kept" : "") +
                           (holding ? "-holding-64MiB/" : "/") + spawner.name +
                           (withFetch ? "+copy-out" : "");
        repeated(benchmark::RegisterBenchmark(name.c_str(), function, spawner,
                                              CaptureMode{kept, withFetch, holding}))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--small-parent") == 0) {
        for (const Spawner& spawner : spawners()) {
            repeated(benchmark::RegisterBenchmark(("spawn/small-parent/" + spawner.name).c_str(),
                                                  spawnTrue, spawner, std::size_t{0}))
                ->UseRealTime()
                ->Iterations(iterations(2000))
                ->Unit(benchmark::kMicrosecond);
        }
        argv[1] = argv[0];
        return runRegistered(argc - 1, argv + 1);
    }
    for (const Spawner& spawner : spawners()) {
        if (spawner.capture == nullptr)
            continue;
        for (const bool kept : {false, true}) {
            registerCapture("capture/stdout-64MiB", captureCat, spawner, kept);
            registerCapture("capture/both-8MiB", captureBoth, spawner, kept);
        }
        registerCapture("capture/stdout-64MiB", captureCat, spawner, false, true);
    }
    // A fork of a 1 GiB parent copies 262,144 page table entries, tens of milliseconds on a
    // virtual machine: 50 runs give a stable median where 2,000 would take minutes each.
    for (const Spawner& spawner : spawners()) {
        repeated(benchmark::RegisterBenchmark(("spawn/1GiB-parent/" + spawner.name).c_str(),
                                              spawnTrue, spawner, scaled(1024 * MiB)))
            ->UseRealTime()
            ->Iterations(iterations(50))
            ->Unit(benchmark::kMicrosecond);
    }
    return runRegistered(argc, argv);
}
