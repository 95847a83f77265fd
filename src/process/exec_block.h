// SPDX-License-Identifier: MIT
// What the child hands to execve, and the command line for the log, built before the fork.
#pragma once

#include "process/child_environment.h"
#include "process/process_runner_data.h"

#include <optional>
#include <string>
#include <vector>

namespace ORVAUtils {

class ExecBlock {
public:
    // Points argv at data's arguments (which must outlive the block) and builds the child's
    // environment from the caller's environ and data's additions. False when memory runs out.
    bool prepare(ProcessRunnerData& data);

    char* const* argv() const { return argv_.data(); }
    char** environment() { return environment_->get(); }
    const std::string& commandLine() const { return commandLine_; }

private:
    std::vector<char*> argv_;
    std::optional<ChildEnvironment> environment_;
    std::string commandLine_;
};

}  // namespace ORVAUtils
