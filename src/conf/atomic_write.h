// Replacing a file's content so that a crash leaves either the old or the new text.
#pragma once

#include <functional>
#include <string_view>

namespace ORVAUtils {

// Takes the text piece by piece; returns false when a piece could not be written.
using TextSink = std::function<bool(std::string_view)>;
// Hands the whole text to the sink; returns false when the sink refused a piece.
using TextSource = std::function<bool(const TextSink&)>;

// Replaces the file at path (a symbolic link is followed and stays a link) with the text of
// source. A regular or missing file is replaced atomically: a temporary file named
// ".<name>.tmp-XXXXXX" beside it is written, synced, given the old mode, owner and group, and
// renamed over it. Where that cannot be done the file is written in place. Returns false on
// any failure; a failure in the atomic path leaves the file as it was.
bool replaceFile(const char* path, const TextSource& source);

}  // namespace ORVAUtils
