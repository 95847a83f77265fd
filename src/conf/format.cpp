// SPDX-License-Identifier: MIT
// Line grammar of the configuration file format.
#include "conf/format.h"

#include "text/trim.h"

namespace ORVAUtils {

namespace {

bool isCommentStart(char byte)
{
    return byte == '#' || byte == ';';
}

// A plain loop without early exit: it vectorises, and a call per short name would cost more.
// A line feed would end the line early and a NUL byte ends the text the loader takes.
bool holdsLineFeedOrNul(std::string_view text)
{
    unsigned char found = 0;
    for (const char byte : text)
        found |= static_cast<unsigned char>((byte == '\n') | (byte == '\0'));
    return found != 0;
}

}  // namespace

std::string_view headerName(std::string_view line)
{
    if (line.size() < 3 || line.front() != '[' || line.back() != ']')
        return std::string_view();
    return line.substr(1, line.size() - 2);
}

bool splitEntry(std::string_view line, std::string_view& key, std::string_view& value)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view trimmedKey = TrimView(line.substr(0, equals));
    if (trimmedKey.empty())
        return false;
    key = trimmedKey;
    value = TrimView(line.substr(equals + 1));
    return true;
}

ParsedLine parseLine(std::string_view line)
{
    ParsedLine parsed;
    const std::string_view text = TrimView(line);
    if (text.empty() || isCommentStart(text.front()))
        return parsed;
    parsed.name = headerName(text);
    if (!parsed.name.empty())
        parsed.kind = LineKind::Header;
    else if (splitEntry(text, parsed.key, parsed.value))
        parsed.kind = LineKind::Entry;
    return parsed;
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
    if (holdsLineFeedOrNul(key))
        return "the key holds a line feed or NUL byte";
    if (key.find('=') != std::string_view::npos)
        return "the key holds '='";
    if (isCommentStart(key.front()))
        return "the key begins with a comment character";
    if (IsTrimByte(key.front()) || IsTrimByte(key.back()))
        return "the key begins or ends with a space, tab, CR or LF";
    if (holdsLineFeedOrNul(value))
        return "the value holds a line feed or NUL byte";
    // The trimmed line ends where the trimmed value ends (or with the '=').
    const std::string_view trimmedValue = TrimView(value);
    if (key.front() == '[' && !trimmedValue.empty() && trimmedValue.back() == ']')
        return "the line would read as a section header";
    return nullptr;
}

}  // namespace ORVAUtils
