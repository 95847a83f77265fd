// SPDX-License-Identifier: MIT
// A file's access ACL as the raw value of its extended attribute: read and given by the one
// code that the writer uses to copy it (atomic_write.cpp), and its entries' permissions mapped
// by the one walk of the kernel's layout (file_access.cpp), for the writer's chmod of an ACL
// and for orvaconf's lock file, whose access follows its file's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ORVAUtils {

// The raw access ACL of the file open as fd; "" where it has none or its file system keeps
// none. nullopt (errno set) where it cannot be read.
std::optional<std::string> readAccessAcl(int fd);

// Gives the file open as fd the raw access ACL acl, or with "" removes the one it has (so that
// one inherited from a directory's default ACL goes). False (errno set) where it cannot.
bool writeAccessAcl(int fd, const std::string& acl);

// Sets the permissions of each entry of the raw access ACL acl (the kernel's layout: a version
// word, then entries of tag, permissions and id, little-endian) to permissions(tag, its
// permissions), in the entries' order; their number, order, tags and ids stay. False, acl
// unchanged and errno untouched, where acl is not of that layout ("" included).
bool mapAclPermissions(
    std::string& acl,
    const std::function<std::uint16_t(std::uint16_t tag, std::uint16_t permissions)>& permissions);

}  // namespace ORVAUtils
