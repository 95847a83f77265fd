// SPDX-License-Identifier: MIT
// Typed and list queries over the store; none of them changes it.
#include "conf/table.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

namespace ORVAUtils {

std::string ConfParser::getString(const std::string& section, const std::string& key,
                                  const std::string& defaultValue)
{
    const std::optional<std::string_view> stored = table_->findEntry(section, key);
    // The view points into the table's arena, which a later edit may compact and replace, so the
    // caller gets its own copy.
    return stored ? std::string(*stored) : defaultValue;
}

// defaultValue stands in only for a missing entry. A stored value with no leading number gives 0,
// and text after the digits is ignored: "12ab" gives 12.
int ConfParser::getInt(const std::string& section, const std::string& key, int defaultValue)
{
    const std::optional<std::string_view> found = table_->findEntry(section, key);
    if (!found)
        return defaultValue;
    // strtol needs the value NUL-terminated, which a record is not.
    const std::string stored(*found);
    // strtol itself saturates at LONG_MIN/LONG_MAX; the clamp narrows that to int.
    const long number = std::strtol(stored.c_str(), nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

// Splits the value at any one character of delimiters; runs of them yield no empty options, so
// "a,,b" with "," gives "a" and "b". Returns 0 both for a missing entry and for a value without
// options.
int ConfParser::getOptions(const std::string& section, const std::string& key,
                           const std::string& delimiters, std::vector<std::string>& options)
{
    // Cleared before the lookup, so a missing entry leaves no old options behind.
    options.clear();
    const std::optional<std::string_view> found = table_->findEntry(section, key);
    if (!found)
        return 0;
    const std::string_view value = *found;
    std::size_t start = value.find_first_not_of(delimiters);
    while (start != std::string_view::npos) {
        std::size_t end = value.find_first_of(delimiters, start);
        if (end == std::string_view::npos)
            end = value.size();
        options.emplace_back(value.substr(start, end - start));
        // When end is the value's size this finds npos, which ends the loop.
        start = value.find_first_not_of(delimiters, end);
    }
    return options.empty() ? 0 : 1;
}

std::vector<std::string> ConfParser::enumSections()
{
    std::vector<std::string> names;
    names.reserve(table_->sections().size());
    // The walk merges loaded and added sections by name and skips removed ones.
    for (const auto& section : table_->sections())
        names.emplace_back(section.first);
    return names;
}

// An unknown section and one without keys both give an empty list.
std::vector<std::string> ConfParser::enumSectionKeys(const std::string& section)
{
    std::vector<std::string> keys;
    const KeyTable* found = std::as_const(*table_).findSection(section);
    if (found == nullptr)
        return keys;
    keys.reserve(found->size());
    found->forEach([&keys](const Entry& entry) {
        keys.emplace_back(readRecord(entry.record).key);
        // true keeps forEach going to the next entry.
        return true;
    });
    return keys;
}

}  // namespace ORVAUtils
