// SPDX-License-Identifier: MIT
#include "process/child_descriptors.h"

#include "common/retry.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace ORVAUtils {

namespace {

// Moves a descriptor to 3 or above, close-on-exec.
bool liftAboveStdio(UniqueFd& fd)
{
    if (fd.get() > STDERR_FILENO)
        return true;
    UniqueFd lifted(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!lifted.valid())
        return false;
    fd = std::move(lifted);
    return true;
}

// A close-on-exec pipe whose write end (the child's side) is above 0-2; both invalid on
// failure.
bool createPipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    if (liftAboveStdio(writeEnd))
        return true;
    readEnd.reset();
    writeEnd.reset();
    return false;
}

// /dev/null above 0-2, or invalid when it cannot be opened.
UniqueFd openDevNull()
{
    UniqueFd fd(retryOnEintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }));
    if (fd.valid() && !liftAboveStdio(fd))
        fd.reset();
    return fd;
}

}  // namespace

ChildDescriptors::Outcome ChildDescriptors::open(const StreamRequest& request)
{
    captureStdout_ = request.captureStdout;
    captureStderr_ = request.captureStderr;
    const bool redirect = request.redirectFd >= 0;
    const bool pipes = request.pipes && !redirect;
    if (pipes && captureStdout_ && !createPipe(outRead, outWrite_))
        return Outcome::kPipeFailed;
    if (pipes && captureStderr_ && !createPipe(errRead, errWrite_))
        return Outcome::kPipeFailed;
    devNull_ = openDevNull();
    if (!devNull_.valid())
        return Outcome::kDevNullFailed;
    // A copy, above 0-2 as well: dup2 onto itself would keep a close-on-exec flag, and a low
    // number could be overwritten by the other stream.
    if (redirect && (captureStdout_ || captureStderr_)) {
        redirectCopy_.reset(::fcntl(request.redirectFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!redirectCopy_.valid())
            return Outcome::kRedirectFailed;
    }
    if (!createPipe(statusRead, statusWrite_))
        return Outcome::kPipeFailed;
    return Outcome::kReady;
}

void ChildDescriptors::closeChildEnds()
{
    devNull_.reset();
    outWrite_.reset();
    errWrite_.reset();
    redirectCopy_.reset();
    statusWrite_.reset();
}

int ChildDescriptors::sourceFor(bool captured, const UniqueFd& pipeWrite) const
{
    if (captured && redirectCopy_.valid())
        return redirectCopy_.get();
    if (captured && pipeWrite.valid())
        return pipeWrite.get();
    return devNull_.get();
}

}  // namespace ORVAUtils
