// SPDX-License-Identifier: MIT
// A file's access ACL, read and given as the raw value of its extended attribute, by the one
// code that the writer uses to copy it (atomic_write.cpp): for orvaconf's lock file, whose
// access follows its file's.
#pragma once

#include <optional>
#include <string>

namespace ORVAUtils {

// The raw access ACL of the file open as fd; "" where it has none or its file system keeps
// none. nullopt (errno set) where it cannot be read.
std::optional<std::string> readAccessAcl(int fd);

// Gives the file open as fd the raw access ACL acl, or with "" removes the one it has (so that
// one inherited from a directory's default ACL goes). False (errno set) where it cannot.
bool writeAccessAcl(int fd, const std::string& acl);

}  // namespace ORVAUtils
