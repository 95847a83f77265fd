// SPDX-License-Identifier: MIT
// String and path helpers. All strings are byte strings; nothing assumes an encoding.
#pragma once

#include <orvautils/Export.h>

#include <string>
#include <vector>

namespace ORVAUtils {

// text without leading and trailing space, tab, carriage return and line feed.
ORVAUTILS_API std::string TrimString(const std::string& text);

// Splits text on every occurrence of the whole delimiter text into pieces (cleared first);
// empty pieces are dropped. Returns 0 for a null delimiter (pieces untouched), else 1.
// An empty delimiter yields text itself as the one piece (none if text is empty).
ORVAUTILS_API int StringExplode(std::vector<std::string>& pieces, const std::string& text,
                                const char* delimiter);

// POSIX dirname(3) and basename(3) of path (up to its first NUL byte); path is not modified.
ORVAUTILS_API std::string GetPathDirName(const std::string& path);
ORVAUTILS_API std::string GetPathBaseName(const std::string& path);

// The text after the last '.' anywhere in path, or "" when there is none or it ends path.
ORVAUTILS_API std::string GetPathExt(const std::string& path);

}  // namespace ORVAUtils
