// SPDX-License-Identifier: MIT
// How big this run is: full size, or the smoke run that CI uses to keep the benchmarks building
// and passing their checks (ORVAUTILS_BENCH_SMOKE set to anything but "" or "0").
#pragma once

#include <cstddef>

namespace bench {

bool smokeRun();

// bytes for a full run; a smoke run shrinks every input by the same factor.
std::size_t scaled(std::size_t bytes);

// Repetitions per benchmark: enough for a stable median in a full run, one in a smoke run.
int repetitions();

// count for a full run, a handful in a smoke run.
long iterations(long count);

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

}  // namespace bench
