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

bool readRegularFile(int fd, std::size_t size, std::string& text)
{
    text.resize(size + 1);  // one byte more: a read that fills it tells that the file grew
    const ssize_t count =
        ORVAUtils::retryOnEintr([&] { return ::read(fd, text.data(), text.size()); });
    if (count < 0)
        return false;
    text.resize(static_cast<std::size_t>(count));
    // A regular file's short read is its end.
    return static_cast<std::size_t>(count) <= size || readAll(fd, text);
}

}  // namespace orvaconf
