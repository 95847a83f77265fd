// SPDX-License-Identifier: MIT
#include "access_names.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace orvaconf {
namespace {

// Turns command-line text into a file mode or a numeric id, with nullopt for text that is neither.
// Modes are read digit by digit as octal. Users and groups share idByName, which asks the system
// database first and falls back to parseId, so an entry whose name is all digits wins over the
// number.
constexpr mode_t kLargestMode = 07777;
constexpr std::size_t kFirstBufferSize = 1024;  // grown while the entry does not fit
constexpr std::size_t kLargestBufferSize = 1 << 20;

// Decimal digits of an id below the invalid id (uid_t)-1; nullopt for anything else.
std::optional<std::uint32_t> parseId(const char* text)
{
    if (*text == '\0')
        return std::nullopt;
    std::uint64_t id = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9')
            return std::nullopt;
        id = id * 10 + static_cast<unsigned>(*at - '0');
        // Tested after each digit, so id stays below 2^32 and the next step cannot overflow 64
        // bits. "4294967294" passes; "4294967295" is refused.
        if (id >= UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(id);
}

// The id of the database entry named text (getpwnam_r or getgrnam_r), else of its digits.
template <typename Entry, typename Lookup, typename IdOf>
std::optional<std::uint32_t> idByName(const char* text, Lookup lookup, IdOf idOf)
{
    std::vector<char> buffer(kFirstBufferSize);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int failed = lookup(text, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles from 1024 bytes up to 1 MiB,
        // after which the text is tried as a number.
        if (failed == ERANGE && buffer.size() < kLargestBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (failed == 0 && found != nullptr)
            return idOf(*found);
        return parseId(text);
    }
}

}  // namespace

std::optional<mode_t> parseMode(const char* text)
{
    if (*text == '\0')
        return std::nullopt;
    mode_t mode = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '7')
            return std::nullopt;
        // "755" goes 7, 61, 493; "10000" reaches 4096, above 4095, and is refused.
        mode = static_cast<mode_t>(mode * 8 + static_cast<mode_t>(*at - '0'));
        if (mode > kLargestMode)
            return std::nullopt;
    }
    return mode;
}

std::optional<uid_t> parseUser(const char* text)
{
    return idByName<passwd>(text, ::getpwnam_r, [](const passwd& entry) { return entry.pw_uid; });
}

std::optional<gid_t> parseGroup(const char* text)
{
    return idByName<group>(text, ::getgrnam_r, [](const group& entry) { return entry.gr_gid; });
}

}  // namespace orvaconf
