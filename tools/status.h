// SPDX-License-Identifier: MIT
// orvaconf's exit statuses, which scripts branch on.
#pragma once

namespace orvaconf {

enum Status : int {
    kDone = 0,
    kNotFound = 1,   // the file, section or key does not exist
    kFileError = 2,  // a file could not be loaded, refused or saved, or output not written
    kUsage = 64,
    kBadValue = 65,  // the value or a name cannot be given in the form asked for
};

}  // namespace orvaconf
