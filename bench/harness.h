// SPDX-License-Identifier: MIT
// What every benchmark program does once its benchmarks are registered.
#pragma once

namespace bench {

// Parses Google Benchmark's flags, runs the registered benchmarks; the exit status for main.
int runRegistered(int argc, char** argv);

}  // namespace bench
