// SPDX-License-Identifier: MIT
// How the child closes every descriptor from 3 up, whatever the kernel and the limits allow.
#pragma once

namespace ORVAUtils {

// Parent: the bound for the last resort of closeFromThree, the larger of the two
// RLIMIT_NOFILE limits (a descriptor above the soft limit stays open when it is lowered).
int descriptorLimit();

// Child, async-signal-safe: closes every descriptor from 3 up except keep (-1: none). One
// close_range call where the kernel has it; where it is missing (before 5.9) or denied (a
// sandbox), the numbers the child's own /proc/self/fd lists, read with getdents64 into a
// stack buffer; and where /proc cannot be read either, each number below limit. spare is a
// descriptor the child no longer needs (or -1), closed first so that the listing can be
// opened even when the table is full.
void closeFromThree(int keep, int spare, int limit);

}  // namespace ORVAUtils
