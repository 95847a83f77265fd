// SPDX-License-Identifier: MIT
#include "file_text.h"

#include "common/retry.h"
#include "common/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvaconf {
namespace {

// Appends everything that can be read from fd up to its end; false with errno set.
bool readToEnd(int fd, std::string& text)
{
    char block[16384];
    for (;;) {
        const ssize_t count =
            ORVAUtils::retryOnEintr([&] { return ::read(fd, block, sizeof block); });
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        // Blocks appended before a failed read stay in text, unlike in readRegularFile, which
        // takes its partial bytes back.
        text.append(block, static_cast<std::size_t>(count));
    }
}

}  // namespace

bool readRegularFile(int fd, std::size_t size, std::string& text)
{
    const std::size_t start = text.size();
    // Grown once to the full size so that read fills the string directly; what text held before
    // stays in front.
    text.resize(start + size);
    std::size_t filled = 0;
    while (filled < size) {
        // One call for most files; one read returns at most about 2 GiB.
        const ssize_t count = ORVAUtils::retryOnEintr(
            [&] { return ::read(fd, text.data() + start + filled, size - filled); });
        if (count < 0) {
            // Back to the caller's own content; shrinking allocates nothing, so errno still tells
            // of the read.
            text.resize(start);
            return false;
        }
        if (count == 0)
            break;  // it shrank
        filled += static_cast<std::size_t>(count);
    }
    // Cuts the unread tail: with 3 bytes held before, size 10 and a file ending after 6, text ends
    // 9 long.
    text.resize(start + filled);
    return true;
}

bool readDescriptor(int fd, std::string& text)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(info.st_mode))
        return readToEnd(fd, text);
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return false;
    // At position 40 of 100 bytes, 60 are left. A position past the end gives 0, as a negative
    // difference would turn into a huge size_t.
    const off_t left = info.st_size > position ? info.st_size - position : 0;
    return readRegularFile(fd, static_cast<std::size_t>(left), text);
}

int readPath(const char* path, std::string& text)
{
    const ORVAUtils::UniqueFd file(
        ORVAUtils::retryOnEintr([path] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    // errno is copied into the result before the descriptor's destructor runs.
    if (!file.valid() || !readDescriptor(file.get(), text))
        return errno;
    return 0;
}

}  // namespace orvaconf
