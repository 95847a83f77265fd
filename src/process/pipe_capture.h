// SPDX-License-Identifier: MIT
// Reads a child's captured streams to end of file into strings.
#pragma once

#include "common/unique_fd.h"

#include <string>

namespace ORVAUtils {

struct CapturedStream {
    UniqueFd readEnd;      // invalid: this stream is not captured
    std::string* target;   // receives every byte, NUL bytes included
    bool widened = false;  // the pipe was given room for more than one read
};

// Empties each captured stream's target, then fills it from its pipe until every writer has
// closed it. Both pipes are read as data arrives, so a child that fills one of them while the
// other is idle never stalls. Closes the read ends; when memory runs out it closes them,
// leaves the captured streams' targets empty and lets std::bad_alloc pass.
void drainPipes(CapturedStream& out, CapturedStream& err);

}  // namespace ORVAUtils
