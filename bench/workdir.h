// SPDX-License-Identifier: MIT
// The run's private directory for inputs and saved files: one per process, under
// $ORVAUTILS_BENCH_DIR, else $TMPDIR, else /tmp, so every implementation reads and writes on the
// same file system. Removed with its content when the process exits.
#pragma once

#include <string>

namespace bench {

// name inside the run's directory (created on first use).
std::string workPath(const std::string& name);

// name inside a private tmpfs mounted in the run's directory on first use, for the limits of
// a file system without a disk; "" when none can be mounted (that takes root).
std::string tmpfsPath(const std::string& name);

}  // namespace bench
