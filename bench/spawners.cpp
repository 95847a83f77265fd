// SPDX-License-Identifier: MIT
// The compared spawners: ours, the two hand-written baselines and, where GLib is found, GLib.
#include "spawner.h"

namespace bench {

const std::vector<Spawner>& spawners()
{
    static const std::vector<Spawner> all = {
        {"orvautils", &runOurs, &captureOurs, true},
        {"posix_spawn", &runPosixSpawn, &capturePosixSpawn},
        {"fork+execv", &runForkExec, &captureForkExec},
#ifdef ORVAUTILS_BENCH_GLIB
        {"g_spawn_sync", &runGSpawn, &captureGSpawn},
#endif
    };
    return all;
}

}  // namespace bench
