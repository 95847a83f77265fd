// SPDX-License-Identifier: MIT
#include "two_streams.h"

// Writes the same amount of text on standard output and standard error, in alternating 16 KiB
// blocks, so a reader that drains one stream before the other blocks the writer for good.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::size_t bytes = std::strtoull(argv[1], nullptr, 10);
    const std::string out = bench::streamText('a', bytes);
    const std::string err = bench::streamText('A', bytes);
    constexpr std::size_t block = 16 * 1024;
    for (std::size_t at = 0; at < bytes; at += block) {
        std::size_t size = std::min(block, bytes - at);
        if (!writeAll(1, out.data() + at, size) || !writeAll(2, err.data() + at, size))
            return 1;
    }
    return 0;
}
