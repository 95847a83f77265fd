// SPDX-License-Identifier: MIT
#include "process/child_environment.h"

#include <algorithm>
#include <cstring>

namespace ORVAUtils {

ChildEnvironment::ChildEnvironment(char** inherited,
                                   const std::map<std::string, std::string>& additions)
    : block_(inherited)
{
    if (additions.empty())
        return;
    for (char** entry = inherited; entry != nullptr && *entry != nullptr; ++entry)
        entries_.push_back(*entry);
    added_.reserve(additions.size());  // the entries point into these strings: no reallocation
    for (const auto& [key, value] : additions) {
        // setenv sees C strings: both end at their first NUL byte.
        const char* name = key.c_str();
        const std::size_t length = std::strlen(name);
        if (length == 0 || std::memchr(name, '=', length) != nullptr)
            continue;  // setenv refuses such a name (EINVAL)
        added_.push_back(std::string(name, length) + '=' + value.substr(0, value.find('\0')));
        char* text = added_.back().data();
        // Like setenv: the first variable of that name is replaced, else one is appended.
        auto same = std::find_if(entries_.begin(), entries_.end(), [&](const char* entry) {
            return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
        });
        if (same != entries_.end())
            *same = text;
        else
            entries_.push_back(text);
    }
    entries_.push_back(nullptr);
    block_ = entries_.data();
}

}  // namespace ORVAUtils
