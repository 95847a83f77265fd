// SPDX-License-Identifier: MIT
// Standard output. Write errors are not checked here: main flushes and checks the stream's
// error indicator once, so a script never takes a truncated answer for a complete one.
#pragma once

#include <cstdio>
#include <string_view>

namespace orvaconf {

inline void printText(std::string_view text)
{
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace orvaconf
