// SPDX-License-Identifier: MIT
#include "conf/byte_classes.h"

#include "text/trim.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVAUTILS_X86 1
#endif

namespace ORVAUtils {

namespace {

constexpr std::size_t kChunk = 64;

// Bit i of each mask stands for chunk[i], so the lowest bit is the first byte: a line feed at
// chunk[3] sets feed to 0x8. Reads exactly kChunk bytes, so a shorter piece has to be padded
// first.
ByteMasks classifyPlain(const char* chunk)
{
    ByteMasks masks{0, 0, 0, 0};
    for (std::size_t i = 0; i < kChunk; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char byte = chunk[i];
        masks.feed |= byte == '\n' ? bit : 0;
        masks.equals |= byte == '=' ? bit : 0;
        masks.content |= isTrimByte(byte) ? 0 : bit;
        masks.nul |= byte == '\0' ? bit : 0;
    }
    return masks;
}

#ifdef ORVAUTILS_X86

// The masks of 16 bytes, in the low 16 bits of each field.
ByteMasks classify16(__m128i bytes)
{
    const auto mask = [bytes](char c) {
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))));
    };
    std::uint64_t trim = 0;
    for (const char byte : kTrimBytes)
        trim |= mask(byte);
    // ~trim also sets the 48 bits above the 16 bytes. They are cut off here, or classifySse2's
    // shifts would mark bytes of later quarters as content.
    return {mask('\n'), mask('='), ~trim & 0xffffu, mask('\0')};
}

ByteMasks classifySse2(const char* chunk)
{
    ByteMasks masks{0, 0, 0, 0};
    for (unsigned part = 0; part < 4; ++part) {
        const ByteMasks quarter = classify16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + std::size_t{16} * part)));
        // Moves the quarter's bits to their place in the chunk: an '=' at byte 37 is bit 5 of part
        // 2, and 5 + 32 gives bit 37.
        const unsigned shift = 16 * part;
        masks.feed |= quarter.feed << shift;
        masks.equals |= quarter.equals << shift;
        masks.content |= quarter.content << shift;
        masks.nul |= quarter.nul << shift;
    }
    return masks;
}

// The bits of the 64 bytes low and high that equal wanted.
__attribute__((target("avx2"))) std::uint64_t equalBits(__m256i low, __m256i high, char wanted)
{
    const __m256i repeated = _mm256_set1_epi8(wanted);
    // The movemask result is an int that is negative when byte 31 matches. Going through unsigned
    // keeps the widening to 64 bits from copying that sign into the half that belongs to high.
    const auto lowBits =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, repeated)));
    const auto highBits =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, repeated)));
    return static_cast<std::uint64_t>(highBits) << 32 | lowBits;
}

__attribute__((target("avx2"))) ByteMasks classifyAvx2(const char* chunk)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 32));
    std::uint64_t trim = 0;
    for (const char byte : kTrimBytes)
        trim |= equalBits(low, high, byte);
    return {equalBits(low, high, '\n'), equalBits(low, high, '='), ~trim,
            equalBits(low, high, '\0')};
}

// A loop of its own, compiled for AVX2 as a whole, so that each chunk's work is inlined.
__attribute__((target("avx2"))) void classifyWholeAvx2(const char* text, std::size_t count,
                                                       ByteMasks* masks)
{
    for (std::size_t i = 0; i < count; ++i)
        masks[i] = classifyAvx2(text + i * kChunk);
}

#endif

// Classify is a template argument rather than a run-time pointer, so the compiler can inline it
// into the loop.
template <ByteMasks (*Classify)(const char*)>
void classifyWhole(const char* text, std::size_t count, ByteMasks* masks)
{
    for (std::size_t i = 0; i < count; ++i)
        masks[i] = Classify(text + i * kChunk);
}

// The mask of the last size % 64 bytes of text, classified as a zero-padded copy whose
// padding's bits are then cleared.
ByteMasks classifyTail(const char* text, std::size_t size, ScanPath path)
{
    // The caller makes sure that tail is 1 to 63. For a size of 150 it is 22, and the copy starts
    // at byte 128.
    const std::size_t tail = size % kChunk;
    char padded[kChunk] = {};
    std::memcpy(padded, text + size - tail, tail);
    ByteMasks masks{0, 0, 0, 0};
    // A size of exactly one chunk leaves no remainder, so this call does not come back here.
    classifyBytes(padded, kChunk, &masks, path);
    // tail is below 64, so the shift is defined; a tail of 22 keeps bits 0 to 21. Without the cut,
    // the padding's zeros would show up in nul as bytes of the text.
    const std::uint64_t inside = (std::uint64_t{1} << tail) - 1;
    masks.feed &= inside;
    masks.equals &= inside;
    masks.content &= inside;
    masks.nul &= inside;
    return masks;
}

}  // namespace

bool scanPathAvailable(ScanPath path)
{
#ifdef ORVAUTILS_X86
    if (path == ScanPath::kAvx2)
        return __builtin_cpu_supports("avx2") != 0;
    return true;  // SSE2 is part of every x86-64 processor
#else
    return path == ScanPath::kPlain;
#endif
}

ScanPath bestScanPath()
{
    // Initialised on the first call only, so the processor is asked once and later calls reuse the
    // answer.
    static const ScanPath best = scanPathAvailable(ScanPath::kAvx2)   ? ScanPath::kAvx2
                                 : scanPathAvailable(ScanPath::kSse2) ? ScanPath::kSse2
                                                                      : ScanPath::kPlain;
    return best;
}

// Writes one mask per started chunk, so masks needs room for size / 64 rounded up: 150 bytes fill
// masks[0] and masks[1] whole and masks[2] from the tail, and a size of 0 writes nothing. path
// must be one that scanPathAvailable accepts, since the AVX2 loop runs without a check here.
void classifyBytes(const char* text, std::size_t size, ByteMasks* masks, ScanPath path)
{
    const std::size_t whole = size / kChunk;
#ifdef ORVAUTILS_X86
    // The last else takes the plain call after the #endif as its branch; on other processors that
    // call stands alone and path makes no difference.
    if (path == ScanPath::kAvx2)
        classifyWholeAvx2(text, whole, masks);
    else if (path == ScanPath::kSse2)
        classifyWhole<classifySse2>(text, whole, masks);
    else
#endif
        classifyWhole<classifyPlain>(text, whole, masks);
    if (size % kChunk != 0)
        masks[whole] = classifyTail(text, size, path);
}

}  // namespace ORVAUtils
