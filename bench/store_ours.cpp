// SPDX-License-Identifier: MIT
// ConfParser as a compared configuration store, used as a caller uses it.
#include "store.h"

#include <orvautils/ConfParser.h>

namespace bench {
namespace {

// Adapts one ConfParser to the Store interface, with load, lookups, changes and save all acting on
// the same parser_. The parser's int results become bool by comparison with 1, so any other value
// counts as failure.
class OurStore final : public Store {
public:
    bool load(const char* path) override { return parser_.loadFromFile(path) == 1; }
    std::size_t sectionCount() override { return parser_.enumSections().size(); }
    std::size_t keyCount() override
    {
        // Counts by listing each section's keys: sections of 2 and 5 keys give 7, at one
        // enumSectionKeys call per section.
        std::size_t keys = 0;
        for (const std::string& section : parser_.enumSections())
            keys += parser_.enumSectionKeys(section).size();
        return keys;
    }
    bool find(const std::string& section, const std::string& key, std::string& value) override
    {
        return parser_.getValue(section, key, value) == 1;
    }
    bool save(const char* path) override { return parser_.saveFile(path) == 1; }
    void set(const std::string& section, const std::string& key, const std::string& value) override
    {
        parser_.setValue(section, key, value, true);
    }

private:
    ORVAUtils::ConfParser parser_;
};

}  // namespace

std::unique_ptr<Store> makeOurStore()
{
    return std::make_unique<OurStore>();
}

}  // namespace bench
