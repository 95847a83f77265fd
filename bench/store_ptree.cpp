// SPDX-License-Identifier: MIT
// Boost.PropertyTree's INI parser as a compared configuration store.
#include "store.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace bench {
namespace {

namespace pt = boost::property_tree;

class PropertyTreeStore final : public Store {
public:
    bool load(const char* path) override
    {
        try {
            pt::read_ini(path, tree_);
            return true;
        } catch (const pt::ini_parser_error&) {
            return false;
        }
    }
    std::size_t sectionCount() override { return tree_.size(); }
    std::size_t keyCount() override
    {
        std::size_t keys = 0;
        for (const auto& section : tree_)
            keys += section.second.size();
        return keys;
    }
    bool find(const std::string& section, const std::string& key, std::string& value) override
    {
        // find() on each level: get_child() would split the path at '.', which our names hold.
        auto sectionIt = tree_.find(section);
        if (sectionIt == tree_.not_found())
            return false;
        auto entryIt = sectionIt->second.find(key);
        if (entryIt == sectionIt->second.not_found())
            return false;
        value = entryIt->second.data();
        return true;
    }
    bool save(const char* path) override
    {
        try {
            pt::write_ini(path, tree_);
            return true;
        } catch (const pt::ini_parser_error&) {
            return false;
        }
    }
    void set(const std::string& section, const std::string& key, const std::string& value) override
    {
        // put_child/put on each level, as find() does, so that '.' in names is no separator.
        auto sectionIt = tree_.find(section);
        pt::ptree& keys = sectionIt != tree_.not_found()
                              ? sectionIt->second
                              : tree_.push_back({section, pt::ptree()})->second;
        auto entryIt = keys.find(key);
        if (entryIt != keys.not_found())
            entryIt->second.put_value(value);
        else
            keys.push_back({key, pt::ptree(value)});
    }

private:
    pt::ptree tree_;
};

}  // namespace

std::unique_ptr<Store> makePropertyTreeStore()
{
    return std::make_unique<PropertyTreeStore>();
}

}  // namespace bench
