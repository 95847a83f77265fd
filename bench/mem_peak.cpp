// SPDX-License-Identifier: MIT
// Peak resident set of a process that loads the large file once into one implementation's
// store, or that saves it afterwards. Run once per implementation, each in a fresh process:
//   mem_peak --list        the implementations, one a line
//   mem_peak NAME [INPUT [--save]]
//       loads INPUT (default 16MiB; or 1M-sections, 1M-keys, tiny-sections), checks, and prints
//       one JSON object with the load's peak in KiB; with --save, the peak of a save that follows
//       (from what the process holds once the store is loaded and saved once)
#include "gen.h"
#include "scale.h"
#include "store.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using namespace bench;

// A "Vm...:" line of /proc/self/status, in KiB.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    }
    return -1;
}

// Gives back the heap that the process no longer uses and resets VmHWM to the resident set, so
// that the next peak counts from what the process holds now.
long restartPeak()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKiB("VmHWM");
}

// The peak of loading INPUT, or with save of saving the loaded store a second time over the
// file of its first save (what the save holds beyond the store).
int measure(const StoreKind& kind, Size size, bool save)
{
    // Few samples. The generator's own peak (its set of a section's keys, large for 1M keys)
    // is forgotten.
    const Input file = generate(shapeOf(size), 64);
    long before = restartPeak();
    std::unique_ptr<Store> store = kind.make();
    const bool loaded = store->load(file.path.c_str());
    // The load's peak, read before the check: the check's own copies (every section's name as a
    // string, about 3x a file of tiny sections) are the benchmark's, not the store's.
    long peak = statusKiB("VmHWM");
    std::string problem = loaded ? checkStore(kind, *store, file) : "load failed";
    if (save && problem.empty()) {
        const std::string path = file.path + ".saved";
        if (!store->save(path.c_str()))
            problem = "save failed";
        before = restartPeak();
        if (!store->save(path.c_str()))
            problem = "save failed";
        peak = statusKiB("VmHWM");
    }
    std::printf(
        "{\"name\": \"%s\", \"structure\": \"%s\", \"peak_kib\": %ld, "
        "\"before_load_kib\": %ld, \"bytes\": %zu, \"error\": \"%s\"}\n",
        kind.name.c_str(), kind.structure.c_str(), peak, before, file.bytes, problem.c_str());
    return problem.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const StoreKind& kind : storeKinds())
            std::printf("%s\n", kind.name.c_str());
        return 0;
    }
    const bool save = argc == 4 && std::strcmp(argv[3], "--save") == 0;
    if (save)
        argc = 3;
    Size size = Size::mib16;
    if (argc == 3) {
        bool known = false;
        for (Size shape : {Size::mib16, Size::sections1M, Size::keys1M, Size::tinySections}) {
            if (std::strcmp(argv[2], sizeName(shape)) == 0) {
                size = shape;
                known = true;
            }
        }
        if (!known)
            argc = 0;  // to the usage line
    }
    for (const StoreKind& kind : storeKinds()) {
        if ((argc == 2 || argc == 3) && kind.name == argv[1])
            return measure(kind, size, save);
    }
    std::fprintf(stderr, "usage: mem_peak --list | mem_peak NAME [INPUT [--save]]\n");
    return 2;
}
