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
        // Bytes appended before the error stay in text.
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
    std::size_t filled = 0;
    for (;;) {
        // One call for most files; one read returns at most about 2 GiB.
        const ssize_t count = ORVAUtils::retryOnEintr(
            [&] { return ::read(fd, text.data() + filled, text.size() - filled); });
        if (count < 0)
            return false;
        filled += static_cast<std::size_t>(count);
        if (count == 0 || filled == text.size())
            break;
    }
    text.resize(filled);
    // The spare byte tells the cases apart: with size 10, a total of 10 or less means that the end
    // was reached, while 11 means that more may follow, which readAll appends from the
    // descriptor's current offset. A file that reports size 0 but has content, as many under /proc
    // do, takes this path too.
    return filled <= size || readAll(fd, text);
}

int readPath(const char* path, std::string& text)
{
    const ORVAUtils::UniqueFd file(
        ORVAUtils::retryOnEintr([path] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0)
        return errno;
    // Opening a directory with O_RDONLY succeeds, so it is told apart here, before a read.
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    // readRegularFile overwrites text but readAll appends to it, so both give the same result only
    // when text comes in empty.
    const bool read =
        S_ISREG(info.st_mode)
            ? readRegularFile(file.get(), static_cast<std::size_t>(info.st_size), text)
            : readAll(file.get(), text);
    return read ? 0 : errno;
}

}  // namespace orvaconf
