// SPDX-License-Identifier: MIT
// Line grammar of the configuration file format.
#include "conf/format.h"

#include "text/trim.h"

namespace ORVAUtils {

std::string_view HeaderName(std::string_view line)
{
    if (line.size() < 3 || line.front() != '[' || line.back() != ']')
        return std::string_view();
    return line.substr(1, line.size() - 2);
}

bool SplitEntry(std::string_view line, std::string_view& key, std::string_view& value)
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

ParsedLine ParseLine(std::string_view line)
{
    ParsedLine parsed;
    const std::string_view text = TrimView(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') {
        parsed.kind = LineKind::Comment;
        return parsed;
    }
    parsed.name = HeaderName(text);
    if (!parsed.name.empty())
        parsed.kind = LineKind::Header;
    else if (SplitEntry(text, parsed.key, parsed.value))
        parsed.kind = LineKind::Entry;
    return parsed;
}

}  // namespace ORVAUtils
