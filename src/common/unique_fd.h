// SPDX-License-Identifier: MIT
// Owns one file descriptor and closes it on every path.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace ORVAUtils {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the result, where a delayed write error can surface. EINTR still
    // closes the descriptor on Linux and loses no data that an fsync before has seen.
    bool close() { return ::close(release()) == 0 || errno == EINTR; }

private:
    int fd_ = -1;
};

}  // namespace ORVAUtils
