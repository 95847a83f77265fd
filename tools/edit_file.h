// SPDX-License-Identifier: MIT
// An edit of a configuration file from load to replacement, all or nothing, under the edit
// lock. The layout-keeping edit changes only the lines that an edit concerns. Before the file
// is replaced, the new text must load to exactly the store that the library's own edit calls
// give on the old one, so a script and a service still read the same configuration.
#pragma once

#include "store_edit.h"

#include <vector>

namespace orvaconf {

struct EditRequest {
    const char* path = nullptr;
    std::vector<Edit> edits;             // applied in order
    bool canonical = false;              // save the whole store in the writer's form (saveFile)
    bool force = false;                  // edit a file with lines that the loader skips unread
    bool dryRun = false;                 // everything up to the write, which is left out
    bool diff = false;                   // print the change as a unified diff
    const char* backupSuffix = nullptr;  // keep the old text as path + suffix before replacing
    double waitSeconds = 10;             // for the lock
    bool quiet = false;                  // with force: no warning for those lines
    bool uncomment = false;              // a new key takes a commented-out line of it
};

// Applies every edit and replaces the file once, or writes nothing. Returns kDone (also when
// nothing changed, the file then untouched), kNotFound when an edit found no section or key,
// or kFileError after a line on stderr. A missing file starts empty. The file is replaced only
// while it is still the regular file that was read.
int editFile(const EditRequest& request);

}  // namespace orvaconf
