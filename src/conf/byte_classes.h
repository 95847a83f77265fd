// SPDX-License-Identifier: MIT
// The loader's one pass over the bytes: for every 64 bytes of a block, a bit mask per byte
// class that the line grammar needs. Finding a line's end, its first '=' and its trim edges
// is then a few bit operations on these masks instead of a search per line and per class.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ORVAUtils {

// Bit i stands for byte i of the 64.
struct ByteMasks {
    std::uint64_t feed;     // '\n'
    std::uint64_t equals;   // '='
    std::uint64_t content;  // not in the trim set
    std::uint64_t nul;      // '\0'
};

// How the masks are computed: a plain loop, SSE2 or AVX2, each giving the same masks. Vector
// paths exist on x86 only; bestScanPath() is the fastest one the processor has, chosen at run
// time.
enum class ScanPath { kPlain, kSse2, kAvx2 };

ScanPath bestScanPath();
// Whether this build and this processor can run path.
bool scanPathAvailable(ScanPath path);

// The number of masks that size bytes take.
constexpr std::size_t masksFor(std::size_t size)
{
    return (size + 63) / 64;
}

// Fills masks[0 .. masksFor(size)) for the bytes of text; bits past size are clear.
void classifyBytes(const char* text, std::size_t size, ByteMasks* masks, ScanPath path);

}  // namespace ORVAUtils
