// SPDX-License-Identifier: MIT
// Retrying a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace ORVAUtils {

// Calls call() until it returns something other than -1 with errno EINTR, and returns that.
// Allocates nothing and calls only call(), so the runner's child may use it between fork and exec.
template <typename Call>
auto retryOnEintr(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace ORVAUtils
