// SPDX-License-Identifier: MIT
#include "scale.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bench {

bool smokeRun()
{
    static const bool smoke = [] {
        const char* value = std::getenv("ORVAUTILS_BENCH_SMOKE");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return smoke;
}

std::size_t scaled(std::size_t bytes)
{
    // 16 MiB becomes 16 KiB: a few hundred sections, still more than one read block.
    return smokeRun() ? std::max<std::size_t>(bytes / 1024, 4 * KiB) : bytes;
}

int repetitions()
{
    return smokeRun() ? 1 : 5;
}

long iterations(long count)
{
    return smokeRun() ? std::min(count, 3L) : count;
}

}  // namespace bench
