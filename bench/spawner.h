// SPDX-License-Identifier: MIT
// One way of running a child process per compared implementation, behind one interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// What a child wrote, held in the form the implementation hands it over.
struct Captured {
    std::shared_ptr<void> owner;
    std::string_view out;
    std::string_view err;
    // Set while the text is still inside the implementation: copies it out into out and err.
    void (*fetch)(Captured& captured) = nullptr;
};

struct Spawner {
    std::string name;
    // Runs argv[0] (an absolute path) with argv and waits: its exit status, or -1.
    int (*run)(const char* const* argv);
    // The same, capturing standard output, and standard error too when both; nullptr when the
    // implementation is only a spawn baseline. reuse: captured holds this spawner's result of
    // the same argv, and the run uses its storage again (ours: the same runner, whose buffers
    // keep their capacity), as a caller that runs one command repeatedly does; g_spawn_sync
    // cannot and starts afresh.
    int (*capture)(const char* const* argv, bool both, bool reuse, Captured& captured);
    // The captured text stays inside until fetched (captured.fetch is set).
    bool keepsText = false;
};

// Ours first, then the baselines and the peers found at build time.
const std::vector<Spawner>& spawners();

int runOurs(const char* const* argv);
int captureOurs(const char* const* argv, bool both, bool reuse, Captured& captured);
int runPosixSpawn(const char* const* argv);
int capturePosixSpawn(const char* const* argv, bool both, bool reuse, Captured& captured);
int runForkExec(const char* const* argv);
int captureForkExec(const char* const* argv, bool both, bool reuse, Captured& captured);
int runGSpawn(const char* const* argv);
int captureGSpawn(const char* const* argv, bool both, bool reuse, Captured& captured);

}  // namespace bench
