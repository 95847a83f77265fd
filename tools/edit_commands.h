// SPDX-License-Identifier: MIT
// The commands that change FILE: each checks its edit options, makes its edits and hands them
// to editFile (edit_file.h).
#pragma once

#include "invocation.h"

namespace orvaconf {

// Each returns the command's exit status.
int runSet(const Invocation& call);
int runMerge(const Invocation& call);
int runCreateSection(const Invocation& call);
int runRemoveKey(const Invocation& call);
int runRemoveSection(const Invocation& call);
int runEmptySection(const Invocation& call);

}  // namespace orvaconf
