// SPDX-License-Identifier: MIT
#include "error_text.h"

#include <cstring>

namespace orvaconf {

const char* errorText(int code)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): orvaconf runs one thread
    return std::strerror(code);
}

}  // namespace orvaconf
