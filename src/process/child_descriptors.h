// SPDX-License-Identifier: MIT
// The descriptors a child is started with, opened by the parent before the fork.
#pragma once

#include "common/unique_fd.h"

namespace ORVAUtils {

// Which streams the child keeps, and where: pipes (wait mode, no redirection), the caller's
// redirectFd, or neither (no-wait mode sends kept streams to /dev/null).
struct StreamRequest {
    bool captureStdout;
    bool captureStderr;
    int redirectFd;  // >= 0: every kept stream goes there
    bool pipes;      // kept streams go to pipes that the parent reads
};

// Every descriptor is close-on-exec, and each one the child duplicates is above 0-2, so that
// setting up 0, 1 and 2 can overwrite none of them, even when the caller has some of 0-2
// closed.
class ChildDescriptors {
public:
    enum class Outcome { kReady, kDevNullFailed, kPipeFailed, kRedirectFailed };

    // Creates the capture pipes first (stdout's, then stderr's), so that at the descriptor limit
    // it is their failure that the caller logs; then opens /dev/null, the copy of redirectFd and
    // the exec-status pipe. Each one is needed: a child started without it would read the
    // caller's standard input or write to its output, or fail its exec unreported.
    Outcome open(const StreamRequest& request);

    int devNull() const { return devNull_.get(); }
    int stdoutSource() const { return sourceFor(captureStdout_, outWrite_); }
    int stderrSource() const { return sourceFor(captureStderr_, errWrite_); }
    int statusWrite() const { return statusWrite_.get(); }

    // In the parent after the fork: closes every descriptor opened for the child (/dev/null,
    // the pipes' write ends, the copy of redirectFd), which holds its own copies now.
    void closeChildEnds();

    // The read ends, for the parent to drain; invalid where that stream has no pipe.
    UniqueFd outRead;
    UniqueFd errRead;
    // The child's exec failure arrives here (see process.cpp); invalid without it.
    UniqueFd statusRead;

private:
    int sourceFor(bool captured, const UniqueFd& pipeWrite) const;

    bool captureStdout_ = false;
    bool captureStderr_ = false;
    UniqueFd devNull_;
    UniqueFd outWrite_;
    UniqueFd errWrite_;
    UniqueFd redirectCopy_;
    UniqueFd statusWrite_;
};

}  // namespace ORVAUtils
