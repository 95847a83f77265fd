// SPDX-License-Identifier: MIT
#include "text_store.h"

#include "common/retry.h"
#include "common/unique_fd.h"
#include "common/write_all.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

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

int loadText(ORVAUtils::ConfParser& store, std::string_view text)
{
    const ORVAUtils::UniqueFd memory(::memfd_create("orvaconf", MFD_CLOEXEC));
    if (!memory.valid() || !ORVAUtils::writeAll(memory.get(), text))
        return 0;
    // The process's own descriptor, opened afresh by the loader from the start.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", memory.get());
    return store.loadFromFile(path);
}

}  // namespace orvaconf
