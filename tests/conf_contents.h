// SPDX-License-Identifier: MIT
// Reading a whole store back through the public queries, for comparing stores in tests.
#pragma once

#include <orvautils/ConfParser.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Section name -> (key -> value), in table order.
using ConfContents = std::map<std::string, std::map<std::string, std::string>>;

inline ConfContents contentsOf(ORVAUtils::ConfParser& conf)
{
    ConfContents contents;
    for (const std::string& section : conf.enumSections()) {
        auto& keys = contents[section];
        for (const std::string& key : conf.enumSectionKeys(section)) {
            std::string value;
            conf.getValue(section, key, value);
            keys[key] = value;
        }
    }
    return contents;
}

// "[section]\nkey=value\n..." in table order: the whole store as one string.
inline std::string dumpOf(ORVAUtils::ConfParser& conf)
{
    std::string text;
    for (const auto& [section, keys] : contentsOf(conf)) {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : keys)
            text += key + "=" + value + "\n";
    }
    return text;
}

// Fills an empty store with contents through the editing calls.
inline void fill(ORVAUtils::ConfParser& conf, const ConfContents& contents)
{
    for (const auto& [section, keys] : contents) {
        conf.createSection(section);
        for (const auto& [key, value] : keys)
            conf.setValue(section, key, value, true);
    }
}

// What saveFile(FILE*) returns and writes into a fresh memory stream.
inline std::pair<int, std::string> saveToMemory(ORVAUtils::ConfParser& conf)
{
    char* data = nullptr;
    std::size_t size = 0;
    FILE* stream = ::open_memstream(&data, &size);
    const int result = conf.saveFile(stream);
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return {result, text};
}
