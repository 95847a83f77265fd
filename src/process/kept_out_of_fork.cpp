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
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(text.data());
    const std::size_t skipped = (page - address % page) % page;  // up to the first whole page
    if (text.capacity() < skipped + page)
        return {};
    const std::size_t length = (text.capacity() - skipped) / page * page;
    Range range{const_cast<char*>(text.data()) + skipped, length};
    if (::madvise(range.start, range.length, MADV_WIPEONFORK) != 0)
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
            ::madvise(range.start, range.length, MADV_KEEPONFORK);
}

}  // namespace ORVAUtils
