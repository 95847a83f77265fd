// SPDX-License-Identifier: MIT
#include "conf/keyed_hash.h"

#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace ORVAUtils {

namespace {

// SipHash's initialisation words: the ASCII of "somepseudorandomlygeneratedbytes", which the
// key is mixed into.
constexpr std::uint64_t kInit0 = 0x736f6d6570736575ULL;
constexpr std::uint64_t kInit1 = 0x646f72616e646f6dULL;
constexpr std::uint64_t kInit2 = 0x6c7967656e657261ULL;
constexpr std::uint64_t kInit3 = 0x7465646279746573ULL;
// Marks the finalisation, XORed into v2 after the last word.
constexpr std::uint64_t kFinalMark = 0xff;
// Finalisation rounds: the 3 of SipHash-1-3.
constexpr int kFinalRounds = 3;

struct Key {
    std::uint64_t k0;
    std::uint64_t k1;
};

// Where the kernel gives no random bytes (a seccomp filter, an early boot), the clock and the
// key's own address (randomised by the loader) still keep the key unknown to a file's author.
Key drawKey()
{
    Key key{};
    if (::getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key))
        return key;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    key.k0 = static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(now.tv_sec) << 32) ^ kInit0;
    key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ kInit1;
    return key;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t word)
    {
        v3 ^= word;
        round();  // one compression round: SipHash-1-3
        v0 ^= word;
    }
};

// Eight bytes as a little-endian word, as SipHash reads them: one load.
std::uint64_t wholeWord(const char* bytes)
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        value = __builtin_bswap64(value);
    return value;
}

// The last count (fewer than eight) bytes as a zero-padded little-endian word: two
// overlapping four-byte loads where there are four bytes or more, without a call to memcpy.
std::uint64_t tailWord(const char* bytes, std::size_t count)
{
    if (count >= 4) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, bytes, sizeof low);
        std::memcpy(&high, bytes + count - 4, sizeof high);
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        return low | static_cast<std::uint64_t>(high) << (8 * (count - 4));
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

}  // namespace

std::size_t KeyedHash::operator()(std::string_view text) const noexcept
{
    static const Key key = drawKey();
    State s{key.k0 ^ kInit0, key.k1 ^ kInit1, key.k0 ^ kInit2, key.k1 ^ kInit3};
    const std::size_t whole = text.size() & ~std::size_t{7};
    for (std::size_t at = 0; at < whole; at += 8)
        s.absorb(wholeWord(text.data() + at));
    s.absorb(tailWord(text.data() + whole, text.size() - whole) |
             (static_cast<std::uint64_t>(text.size()) << 56));
    s.v2 ^= kFinalMark;
    for (int i = 0; i < kFinalRounds; ++i)
        s.round();
    return static_cast<std::size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

}  // namespace ORVAUtils
