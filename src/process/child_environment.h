// SPDX-License-Identifier: MIT
// The environment block a child receives, built before the fork so the child only hands it on.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ORVAUtils {

class ChildEnvironment {
public:
    // inherited: the caller's environ. Each addition, in key order, is applied as
    // setenv(name, value, 1) would apply it; the caller's environment is not touched.
    ChildEnvironment(char** inherited, const std::map<std::string, std::string>& additions);
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    // Valid while this object and the inherited block live.
    char** get() { return block_; }

private:
    std::vector<std::string> added_;  // "NAME=value" texts of the additions
    std::vector<char*> entries_;
    char** block_;
};

}  // namespace ORVAUtils
