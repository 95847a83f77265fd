// SPDX-License-Identifier: MIT
#include "text_store.h"

#include "common/retry.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

int readPath(const char* path, std::string& text)
{
    const ORVAUtils::UniqueFd file(
        ORVAUtils::retryOnEintr([path] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    // One allocation for a regular file: the text is the largest thing a read holds.
    if (S_ISREG(info.st_mode))
        text.reserve(static_cast<std::size_t>(info.st_size));
    return readAll(file.get(), text) ? 0 : errno;
}

}  // namespace orvaconf
