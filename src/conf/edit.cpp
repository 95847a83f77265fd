// SPDX-License-Identifier: MIT
// Editing the store: sections and values are stored byte for byte, nothing trimmed or checked.
#include "conf/table.h"

#include <cstdio>

namespace ORVAUtils {

int ConfParser::createSection(const std::string& section)
{
    return table_->sections.try_emplace(section).second ? 1 : 0;
}

void ConfParser::setValue(const std::string& section, const std::string& key,
                          const std::string& value, bool createIfMissing)
{
    // An existing entry is overwritten whatever createIfMissing says.
    if (std::string* stored = findEntry(*table_, section, key)) {
        *stored = value;
        return;
    }
    if (!createIfMissing)
        return;
    // Section first, then the key with an empty value, then the value: each step that
    // finished stays done if a later allocation fails.
    KeyTable& keys = table_->sections.try_emplace(section).first->second;
    keys.findOrInsert(key) = value;
}

void ConfParser::setValue(const std::string& section, const std::string& key, int value,
                          bool createIfMissing)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    setValue(section, key, std::string(text), createIfMissing);
}

void ConfParser::removeSection(const std::string& section)
{
    table_->sections.erase(section);
}

void ConfParser::emptySection(const std::string& section)
{
    auto found = table_->sections.find(section);
    if (found != table_->sections.end())
        found->second.clear();
}

}  // namespace ORVAUtils
