// SPDX-License-Identifier: MIT
// The commands that only read FILE: they load it with the library's loader (telling the lines
// it skips) and print what the library answers.
#pragma once

#include "invocation.h"

namespace orvaconf {

// Each returns the command's exit status.
int runGet(const Invocation& call);
int runGetInt(const Invocation& call);
int runGetBool(const Invocation& call);
int runGetList(const Invocation& call);
int runExists(const Invocation& call);
int runSections(const Invocation& call);
int runKeys(const Invocation& call);
int runDump(const Invocation& call);
int runCheck(const Invocation& call);

}  // namespace orvaconf
