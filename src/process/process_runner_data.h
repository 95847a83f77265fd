// SPDX-License-Identifier: MIT
// The private record behind every ProcessRunner.
#pragma once

#include <orvautils/ProcessRunner.h>

#include <map>
#include <string>
#include <vector>

namespace ORVAUtils {

struct ProcessRunnerData {
    std::string programPath;                         // executed as given, no PATH search
    std::vector<std::string> arguments;              // the whole argv, argv[0] included
    std::map<std::string, std::string> environment;  // set over the inherited variables
    std::string capturedOutput;
    std::string capturedOutputErr;
    std::string runtimeIdentity;  // empty: keep the caller's credentials
    bool runtimeIdentityFlag = true;
};

// The arguments joined by single spaces, unquoted: toString() and the log lines' command line.
std::string commandLineOf(const std::vector<std::string>& arguments);

}  // namespace ORVAUtils
