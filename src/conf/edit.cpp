// SPDX-License-Identifier: MIT
// Editing the store: sections and values are stored byte for byte, nothing trimmed or checked.
#include "conf/table.h"

#include <cstdio>

namespace ORVAUtils {

int ConfParser::createSection(const std::string& section)
{
    bool created = false;
    table_->findOrCreateSection(section, created);
    return created ? 1 : 0;
}

void ConfParser::setValue(const std::string& section, const std::string& key,
                          const std::string& value, bool createIfMissing)
{
    table_->setValue(section, key, value, createIfMissing);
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
    table_->removeSection(section);
}

void ConfParser::emptySection(const std::string& section)
{
    table_->emptySection(section);
}

}  // namespace ORVAUtils
