// SPDX-License-Identifier: MIT
// SimpleIni as a compared configuration store.
#include "store.h"

// Byte strings as they are, no character conversion: the same contract as ours. The template
// is compiled here, as upstream's header-only SimpleIni is (Debian's header hides it behind
// SI_IMPLEMENTATION).
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace bench {
namespace {

// The case-sensitive variant, as our names are.
class SimpleIniStore final : public Store {
public:
    bool load(const char* path) override { return ini_.LoadFile(path) >= 0; }
    std::size_t sectionCount() override
    {
        CSimpleIniCaseA::TNamesDepend sections;
        ini_.GetAllSections(sections);
        return sections.size();
    }
    std::size_t keyCount() override
    {
        CSimpleIniCaseA::TNamesDepend sections;
        ini_.GetAllSections(sections);
        std::size_t keys = 0;
        for (const auto& section : sections)
            keys += static_cast<std::size_t>(ini_.GetSectionSize(section.pItem));
        return keys;
    }
    bool find(const std::string& section, const std::string& key, std::string& value) override
    {
        const char* found = ini_.GetValue(section.c_str(), key.c_str(), nullptr);
        if (found == nullptr)
            return false;
        value = found;
        return true;
    }
    bool save(const char* path) override { return ini_.SaveFile(path, false) >= 0; }
    void set(const std::string& section, const std::string& key, const std::string& value) override
    {
        ini_.SetValue(section.c_str(), key.c_str(), value.c_str());
    }

private:
    CSimpleIniCaseA ini_;
};

}  // namespace

std::unique_ptr<Store> makeSimpleIniStore()
{
    return std::make_unique<SimpleIniStore>();
}

}  // namespace bench
