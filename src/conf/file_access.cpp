// SPDX-License-Identifier: MIT
#include "conf/file_access.h"

#include <endian.h>
#include <linux/posix_acl_xattr.h>

#include <cstring>

namespace ORVAUtils {

bool mapAclPermissions(
    std::string& acl,
    const std::function<std::uint16_t(std::uint16_t tag, std::uint16_t permissions)>& permissions)
{
    posix_acl_xattr_header header{};
    const std::size_t entrySize = sizeof(posix_acl_xattr_entry);
    // The size tests run first, so the header is copied only once acl is known to hold one; 28
    // bytes pass as a 4-byte header and three 8-byte entries, 30 fail.
    if (acl.size() < sizeof header || (acl.size() - sizeof header) % entrySize != 0 ||
        (std::memcpy(&header, acl.data(), sizeof header),
         le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION)) {
        return false;
    }
    // A header alone skips the loop and still gives true.
    for (std::size_t at = sizeof header; at < acl.size(); at += entrySize) {
        posix_acl_xattr_entry entry{};
        // Copied out and back, since the string's bytes need not be aligned for an entry.
        std::memcpy(&entry, acl.data() + at, entrySize);
        entry.e_perm = htole16(permissions(le16toh(entry.e_tag), le16toh(entry.e_perm)));
        std::memcpy(acl.data() + at, &entry, entrySize);
    }
    return true;
}

}  // namespace ORVAUtils
