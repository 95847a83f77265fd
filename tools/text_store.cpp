// SPDX-License-Identifier: MIT
#include "text_store.h"

#include "common/retry.h"

#include <unistd.h>

namespace orvaconf {

bool readAll(int fd, std::string& text)
{
    char block[16384];
    for (;;) {
        const ssize_t count =
            ORVAUtils::retryOnEintr([&] { return ::read(fd, block, sizeof block); });
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        text.append(block, static_cast<std::size_t>(count));
    }
}

}  // namespace orvaconf
