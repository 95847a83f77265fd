// ConfParser's construction, destruction and plain lookups.
#include "conf/table.h"

namespace ORVAUtils {

ConfParser::ConfParser() : table_(std::make_unique<SectionTable>()) {}

ConfParser::~ConfParser() = default;

std::string* findEntry(SectionTable& table, const std::string& section, const std::string& key)
{
    auto sectionIt = table.sections.find(section);
    if (sectionIt == table.sections.end() || sectionIt->second.empty())
        return nullptr;
    auto entryIt = sectionIt->second.find(key);
    return entryIt == sectionIt->second.end() ? nullptr : &entryIt->second;
}

int ConfParser::hasSection(const std::string& section)
{
    return table_->sections.count(section) != 0 ? 1 : 0;
}

int ConfParser::getValue(const std::string& section, const std::string& key, std::string& value)
{
    const std::string* stored = findEntry(*table_, section, key);
    if (stored == nullptr)
        return 0;
    value = *stored;
    return 1;
}

}  // namespace ORVAUtils
