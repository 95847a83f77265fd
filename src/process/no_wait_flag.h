// SPDX-License-Identifier: MIT
// The one bit of the fork flags that the runner reads itself.
#pragma once

namespace ORVAUtils {

// Set in forkFlags: run() returns 0 once the child has executed the program, without waiting.
constexpr int kNoWaitFlag = 64;

}  // namespace ORVAUtils
