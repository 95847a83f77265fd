// SPDX-License-Identifier: MIT
// inih calls back once per entry; what the callback does with it is the caller's store.
#include "store.h"

#include <ini.h>

#include <map>

namespace bench {
namespace {

// The store a caller of inih typically builds.
class InihMapStore final : public Store {
public:
    bool load(const char* path) override { return ini_parse(path, &InihMapStore::keep, this) == 0; }
    std::size_t sectionCount() override { return sections_.size(); }
    std::size_t keyCount() override
    {
        std::size_t keys = 0;
        for (const auto& section : sections_)
            keys += section.second.size();
        return keys;
    }
    bool find(const std::string& section, const std::string& key, std::string& value) override
    {
        auto sectionIt = sections_.find(section);
        if (sectionIt == sections_.end())
            return false;
        auto entryIt = sectionIt->second.find(key);
        if (entryIt == sectionIt->second.end())
            return false;
        value = entryIt->second;
        return true;
    }
    bool save(const char*) override { return false; }
    void set(const std::string& section, const std::string& key, const std::string& value) override
    {
        sections_[section][key] = value;
    }

private:
    static int keep(void* user, const char* section, const char* key, const char* value)
    {
        static_cast<InihMapStore*>(user)->sections_[section][key] = value;
        return 1;
    }
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Stores nothing: the time inih needs to read and split the file, a floor for any store on top.
// It counts, so that its parse can be checked like the others.
class InihCountingParser final : public Store {
public:
    bool load(const char* path) override
    {
        return ini_parse(path, &InihCountingParser::count, this) == 0;
    }
    std::size_t sectionCount() override { return sections_; }
    std::size_t keyCount() override { return keys_; }
    bool find(const std::string&, const std::string&, std::string&) override { return false; }
    bool save(const char*) override { return false; }
    void set(const std::string&, const std::string&, const std::string&) override {}

private:
    static int count(void* user, const char* section, const char*, const char*)
    {
        auto* self = static_cast<InihCountingParser*>(user);
        ++self->keys_;
        if (self->lastSection_ != section) {
            self->lastSection_ = section;
            ++self->sections_;
        }
        return 1;
    }
    std::string lastSection_;
    std::size_t sections_ = 0;
    std::size_t keys_ = 0;
};

}  // namespace

std::unique_ptr<Store> makeInihMapStore()
{
    return std::make_unique<InihMapStore>();
}

std::unique_ptr<Store> makeInihCountingParser()
{
    return std::make_unique<InihCountingParser>();
}

}  // namespace bench
