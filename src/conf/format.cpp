// SPDX-License-Identifier: MIT
#include "conf/format.h"

#include "text/trim.h"

#include <cstdint>
#include <cstring>

namespace ORVAUtils {

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

// Non-zero when a byte of word is zero.
std::uint64_t zeroByteIn(std::uint64_t word)
{
    return (word - kEveryByte) & ~word & (kEveryByte << 7);
}

// Whether text holds a line feed, a NUL byte or (when asked) an '=', eight bytes at a time:
// a line feed would end the line early and a NUL byte ends the text the loader takes. Most
// names and values are short, so a call per byte class, or per byte, would cost more.
bool holdsLineBreaker(std::string_view text, bool equalsToo)
{
    const char* bytes = text.data();
    const std::size_t size = text.size();
    if (size < 8) {
        bool found = false;
        for (std::size_t at = 0; at < size; ++at)
            found |= bytes[at] == '\n' || bytes[at] == '\0' || (equalsToo && bytes[at] == '=');
        return found;
    }
    const std::uint64_t equals = equalsToo ? kEveryByte * '=' : 0;  // 0: a second NUL test
    const auto test = [equals](const char* at) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        return zeroByteIn(word) | zeroByteIn(word ^ (kEveryByte * '\n')) |
               zeroByteIn(word ^ equals);
    };
    std::uint64_t found = 0;
    for (std::size_t at = 0; at + 8 < size; at += 8)
        found |= test(bytes + at);
    // The last eight bytes, overlapping the words before where the size is no multiple of 8.
    return (found | test(bytes + size - 8)) != 0;
}

bool holdsLineFeedOrNul(std::string_view text)
{
    return holdsLineBreaker(text, false);
}

}  // namespace

bool splitEntry(std::string_view line, std::string_view& key, std::string_view& value)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view trimmedKey = trimView(line.substr(0, equals));
    if (trimmedKey.empty())
        return false;
    key = trimmedKey;
    value = trimView(line.substr(equals + 1));
    return true;
}

ParsedLine parseLine(std::string_view line)
{
    const std::string_view text = trimView(line);
    return parseTrimmed(text, text.find('='));
}

// parseLine of "[name]": the trim cannot reach the brackets, so any name without a line feed
// or NUL byte reads back, except the empty one ("[]" is no header).
const char* sectionProblem(std::string_view name)
{
    if (name.empty())
        return "the section name is empty";
    if (holdsLineFeedOrNul(name))
        return "the section name holds a line feed or NUL byte";
    return nullptr;
}

// parseLine of "key=value" step by step: the trimmed line must not begin a comment, must not
// read as a header, and must split at the '=' after the key into exactly the key.
const char* entryProblem(std::string_view key, std::string_view value)
{
    if (key.empty())
        return "the key is empty";
    if (holdsLineBreaker(key, true))
        return holdsLineFeedOrNul(key) ? "the key holds a line feed or NUL byte"
                                       : "the key holds '='";
    if (isCommentStart(key.front()))
        return "the key begins with a comment character";
    if (isTrimByte(key.front()) || isTrimByte(key.back()))
        return "the key begins or ends with a space, tab, CR or LF";
    if (holdsLineFeedOrNul(value))
        return "the value holds a line feed or NUL byte";
    // The trimmed line ends where the trimmed value ends (or with the '=').
    if (key.front() == '[') {
        const std::string_view trimmedValue = trimView(value);
        if (!trimmedValue.empty() && trimmedValue.back() == ']')
            return "the line would read as a section header";
    }
    return nullptr;
}

}  // namespace ORVAUtils
