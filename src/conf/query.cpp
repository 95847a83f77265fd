// SPDX-License-Identifier: MIT
// Typed and list queries over the store; none of them changes it.
#include "conf/table.h"

#include <climits>
#include <cstdlib>

namespace ORVAUtils {

std::string ConfParser::getString(const std::string& section, const std::string& key,
                                  const std::string& defaultValue)
{
    const std::string* stored = findEntry(*table_, section, key);
    return stored != nullptr ? *stored : defaultValue;
}

int ConfParser::getInt(const std::string& section, const std::string& key, int defaultValue)
{
    const std::string* stored = findEntry(*table_, section, key);
    if (stored == nullptr)
        return defaultValue;
    // strtol itself saturates at LONG_MIN/LONG_MAX; the clamp narrows that to int.
    const long number = std::strtol(stored->c_str(), nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

int ConfParser::getOptions(const std::string& section, const std::string& key,
                           const std::string& delimiters, std::vector<std::string>& options)
{
    options.clear();
    const std::string* stored = findEntry(*table_, section, key);
    if (stored == nullptr)
        return 0;
    const std::string& value = *stored;
    std::size_t start = value.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::size_t end = value.find_first_of(delimiters, start);
        if (end == std::string::npos)
            end = value.size();
        options.emplace_back(value, start, end - start);
        start = value.find_first_not_of(delimiters, end);
    }
    return options.empty() ? 0 : 1;
}

std::vector<std::string> ConfParser::enumSections()
{
    std::vector<std::string> names;
    names.reserve(table_->sections.size());
    for (const auto& section : table_->sections)
        names.push_back(section.first);
    return names;
}

std::vector<std::string> ConfParser::enumSectionKeys(const std::string& section)
{
    std::vector<std::string> keys;
    auto found = table_->sections.find(section);
    if (found == table_->sections.end())
        return keys;
    keys.reserve(found->second.size());
    for (const auto& entry : found->second)
        keys.push_back(entry.first);
    return keys;
}

}  // namespace ORVAUtils
