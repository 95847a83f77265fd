// SPDX-License-Identifier: MIT
#include "text_store.h"

#include "common/retry.h"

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

int TextLoader::load(ORVAUtils::ConfParser& store, std::string_view text)
{
    if (!memory_.valid())
        memory_.reset(::memfd_create("orvaconf", MFD_CLOEXEC));
    if (!memory_.valid() || ::ftruncate(memory_.get(), 0) != 0)
        return 0;
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = ORVAUtils::retryOnEintr([&] {
            return ::pwrite(memory_.get(), text.data() + written, text.size() - written,
                            static_cast<off_t>(written));
        });
        if (count < 0)
            return 0;
        written += static_cast<std::size_t>(count);
    }
    // The process's own descriptor, opened afresh by the loader from the start.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", memory_.get());
    return store.loadFromFile(path);
}

}  // namespace orvaconf
