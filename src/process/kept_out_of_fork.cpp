// SPDX-License-Identifier: MIT
#include "process/kept_out_of_fork.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ORVAUtils {

namespace {

constexpr std::size_t kSmallestMarked = std::size_t{1} << 20;

}  // namespace

// The whole pages of text's storage (its capacity, not only its size), marked; empty when the
// text is small or the kernel refuses the mark.
KeptOutOfFork::Range KeptOutOfFork::markedRange(const std::string& text)
{
    if (text.capacity() < kSmallestMarked)
        return {};
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + text.capacity()) / page * page;
    if (end <= first)
        return {};
    Range range{reinterpret_cast<void*>(first), end - first};
    if (::madvise(range.start, range.length, MADV_DONTFORK) != 0)
        return {};
    return range;
}

KeptOutOfFork::KeptOutOfFork(const std::string& first, const std::string& second)
    : ranges_{markedRange(first), markedRange(second)}
{}

KeptOutOfFork::~KeptOutOfFork()
{
    for (const Range& range : ranges_)
        if (range.length != 0)
            ::madvise(range.start, range.length, MADV_DOFORK);
}

}  // namespace ORVAUtils
