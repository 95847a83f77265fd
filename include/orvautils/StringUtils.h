// SPDX-License-Identifier: MIT
/// @file
/// @brief String and path helpers.
///
/// All strings are byte strings; nothing assumes an encoding. Each helper works on its
/// arguments alone: any number of threads may call them at once. Nothing throws except the
/// standard allocation failure.
///
/// Example:
/// @code
/// std::vector<std::string> parts;
/// ORVAUtils::StringExplode(parts, "a::b::::c", "::");    // {"a", "b", "c"}
/// ORVAUtils::TrimString("  port = 80 \r\n");             // "port = 80"
/// ORVAUtils::GetPathDirName("/etc/orva/netd.conf");      // "/etc/orva"
/// ORVAUtils::GetPathBaseName("/etc/orva/netd.conf");     // "netd.conf"
/// ORVAUtils::GetPathExt("/etc/orva/netd.conf");          // "conf"
/// @endcode
#pragma once

#include <orvautils/Export.h>

#include <string>
#include <vector>

namespace ORVAUtils {

/// @brief @p text without its leading and trailing spaces, tabs, carriage returns and line
/// feeds.
ORVAUTILS_API std::string TrimString(const std::string& text);

/// @brief Splits @p text on every occurrence of the whole @p delimiter text into @p pieces.
///
/// @p pieces is cleared first; empty pieces are dropped. An empty delimiter yields @p text
/// itself as the one piece (none if @p text is empty).
/// @return 1; 0 for a null @p delimiter, with @p pieces then left untouched.
ORVAUTILS_API int StringExplode(std::vector<std::string>& pieces, const std::string& text,
                                const char* delimiter);

/// @brief The directory part of @p path, as POSIX dirname(3) gives it for @p path up to its
/// first NUL byte ("." when there is none); @p path is not modified.
ORVAUTILS_API std::string GetPathDirName(const std::string& path);
/// @brief The last component of @p path, as POSIX basename(3) gives it for @p path up to its
/// first NUL byte; @p path is not modified.
ORVAUTILS_API std::string GetPathBaseName(const std::string& path);

/// @brief The text after the last `.` anywhere in @p path, or "" when there is none or it
/// ends @p path.
ORVAUTILS_API std::string GetPathExt(const std::string& path);

}  // namespace ORVAUtils
