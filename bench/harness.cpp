// SPDX-License-Identifier: MIT
#include "harness.h"

#include <benchmark/benchmark.h>

namespace bench {

// Initialize strips the flags it recognises from argv, so an argument left after the program name
// returns 1 before benchmarks run.
int runRegistered(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
