// SPDX-License-Identifier: MIT
// An edit of a configuration file, all or nothing. Its steps, in order:
//
//  1. read FILE through its resolved directory, without the lock (reads never take it); a
//     missing FILE reads as empty, anything but a regular file is refused unread;
//  2. load the text, refuse it where a line is no comment, header or entry (unless forced),
//     warn of the lines that the loader skips;
//  3. apply the edits to the store by the library's own calls, noting each one's effect;
//  4. apply the edits that changed the store to the text (or take the whole store in the
//     writer's form), and prove that the new text loads to that store: by one walk over the
//     old and new texts where the edits only set entries and add sections (the store is
//     dropped first, so that the new text is not held beside it), else by loading it;
//  5. finish there on a dry run, when nothing changes or when an edit found nothing: no lock
//     file, no backup, nothing written or created;
//  6. take the edit lock, then read FILE again under it and, where its text is no longer the
//     one read in 1 (FILE may have changed meanwhile), do 2-4 again;
//  7. back up the old text where asked;
//  8. replace FILE, only while it is still the regular file read in 6, with the mode, owner
//     and group asked for set before the new text appears under its name;
//  9. print the report of the effects, then the diff.
//
// The layout-keeping edit changes only the lines that an edit concerns, so a script and a
// service still read the same configuration and the file keeps its style.
#pragma once

#include "store_edit.h"

#include <sys/types.h>

#include <optional>
#include <vector>

namespace orvaconf {

struct EditRequest {
    const char* path = nullptr;
    std::vector<Edit> edits;             // applied in order, values as the store takes them
    bool canonical = false;              // save the whole store in the writer's form (saveFile)
    bool force = false;                  // edit a file with lines that the loader skips unread
    bool dryRun = false;                 // everything up to the lock, which is left out
    bool diff = false;                   // print the change as a unified diff
    bool report = false;                 // print each edit's effect, before the diff
    const char* backupSuffix = nullptr;  // keep the old text as path + suffix before replacing
    double waitSeconds = 10;             // for the lock
    bool quiet = false;                  // with force: no warning for those lines
    // What a replaced or created FILE gets instead of the old file's mode, owner and group.
    std::optional<mode_t> mode;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    bool uncomment = false;  // a new key takes a commented-out line of it
};

// Applies every edit and replaces the file once, or writes nothing. Returns kDone (also when
// nothing changed, the file then untouched), kNotFound when an edit found no section or key,
// or kFileError after a line on stderr. A missing file starts empty. The file is replaced only
// while it is still the regular file that was read.
int editFile(const EditRequest& request);

}  // namespace orvaconf
