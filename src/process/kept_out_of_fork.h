// SPDX-License-Identifier: MIT
// The captured texts of earlier runs, kept out of the fork that starts the next child.
#pragma once

#include <string>

namespace ORVAUtils {

// While it lives, the whole pages inside each text's storage reach a forked child as zeros
// (MADV_WIPEONFORK), their page tables not copied. The child never reads them: it only sets
// up its descriptors and executes the program. Wiped rather than left out (MADV_DONTFORK):
// a process that another thread forks in that moment finds zeros there, not a hole in its
// heap that its allocator could hand out and crash on. Without this, a fork copies the page
// tables of a kept runner's last output (16,384 entries for 64 MiB) and marks every page
// copy-on-write, so that the next capture into the same storage takes a page fault per page.
// Texts under 1 MiB are left alone, and a page range the kernel refuses is simply forked as
// usual.
//
// The destructor must run in the parent right after the fork: storage that is freed while the
// mark is on would keep it, and a later fork (by the caller, without exec) would wipe it.
class KeptOutOfFork {
public:
    KeptOutOfFork(const std::string& first, const std::string& second);
    ~KeptOutOfFork();
    KeptOutOfFork(const KeptOutOfFork&) = delete;
    KeptOutOfFork& operator=(const KeptOutOfFork&) = delete;

private:
    struct Range {
        void* start = nullptr;
        std::size_t length = 0;
    };
    static Range markedRange(const std::string& text);

    Range ranges_[2];
};

}  // namespace ORVAUtils
