// SPDX-License-Identifier: MIT
// Small helpers shared by the runner's tests.
#pragma once

#include "test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace testsupport {

// The descriptors open in this process, as "N -> target" entries.
inline std::set<std::string> openDescriptors()
{
    std::set<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir))
            continue;
        char target[4096] = {};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0)
            target[0] = '?';
        fds.insert(std::string(entry->d_name) + " -> " + target);
    }
    closedir(dir);
    return fds;
}

}  // namespace testsupport
