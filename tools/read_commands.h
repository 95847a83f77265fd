// SPDX-License-Identifier: MIT
// The commands that only read FILE: they load it with the library's loader (telling the lines
// it skips) and print what the library answers.
#pragma once

#include "invocation.h"

#include <orvautils/ConfParser.h>

#include <string>

namespace orvaconf {

// Loads path ("-": standard input) into store: kDone, kNotFound when the file does not exist,
// or kFileError after a line on stderr that names the file. Unless quiet, each line that the
// loader skips (and a byte-order mark) is told on stderr; when the load fails, after the
// library's message, those before the failing line and then that line (loadReported).
int loadStore(ORVAUtils::ConfParser& store, const char* path, bool quiet);
// The same, keeping the file's bytes in text.
int loadStore(ORVAUtils::ConfParser& store, const char* path, bool quiet, std::string& text);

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
