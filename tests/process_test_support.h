// SPDX-License-Identifier: MIT
// Small helpers shared by the runner's tests.
#pragma once

#include "test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace testsupport {

// The descriptors open in this process and what each points to (the listing's own left out).
inline std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == ::dirfd(dir))
            continue;
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
            target[0] = '?';
        fds[fd] = target;
    }
    ::closedir(dir);
    return fds;
}

}  // namespace testsupport
