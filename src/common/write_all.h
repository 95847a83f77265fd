// SPDX-License-Identifier: MIT
// Writing a whole text to a descriptor.
#pragma once

#include "common/retry.h"

#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace ORVAUtils {

// Writes all of text, going on after short writes and signals; false on an error (errno set).
inline bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = retryOnEintr([&] { return ::write(fd, text.data(), text.size()); });
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace ORVAUtils
