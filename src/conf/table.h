// The store's two-level table, shared by the loader, queries, editing and saving.
#pragma once

#include <orvautils/ConfParser.h>

#include <functional>
#include <map>
#include <string>

namespace ORVAUtils {

// std::string compares through char_traits<char>, which orders bytes as unsigned values and a
// proper prefix first: exactly the byte-wise table order. std::less<> allows lookups by
// std::string_view without building a temporary string.
using KeyTable = std::map<std::string, std::string, std::less<>>;
using SectionMap = std::map<std::string, KeyTable, std::less<>>;

struct SectionTable {
    SectionMap sections;
};

// The value of section/key, through which it may be overwritten, or nullptr when missing.
// Never inserts anything.
std::string* findEntry(SectionTable& table, const std::string& section, const std::string& key);

}  // namespace ORVAUtils
