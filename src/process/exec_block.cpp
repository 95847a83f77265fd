// SPDX-License-Identifier: MIT
#include "process/exec_block.h"

#include <unistd.h>

#include <new>

namespace ORVAUtils {

bool ExecBlock::prepare(ProcessRunnerData& data)
{
    try {
        argv_.reserve(data.arguments.size() + 1);
        for (std::string& argument : data.arguments)
            argv_.push_back(argument.data());
        // execve finds the end of the array by this null pointer, which takes the extra slot
        // reserved above.
        argv_.push_back(nullptr);
        environment_.emplace(environ, data.environment);
        commandLine_ = commandLineOf(data.arguments);
    } catch (const std::bad_alloc&) {
        // environment_ may still be empty here, so environment() must not be called after false.
        return false;
    }
    return true;
}

}  // namespace ORVAUtils
