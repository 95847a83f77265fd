// SPDX-License-Identifier: MIT
// Replacing a file's content so that a crash leaves either the old or the new text.
#pragma once

#include <string>
#include <vector>

namespace ORVAUtils {

// Replaces the file at path (a symbolic link is followed and stays a link) with the text
// that chunks make up together. A regular or missing file is replaced atomically: a temporary
// file named ".<name>.tmp-XXXXXX" beside it is written, synced, given the old mode, owner and
// group, and renamed over it. Where that cannot be done the file is written in place. Returns false
// on any failure; a failure in the atomic path leaves the file as it was.
bool replaceFile(const char* path, const std::vector<std::string>& chunks);

}  // namespace ORVAUtils
