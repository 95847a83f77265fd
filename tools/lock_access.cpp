// SPDX-License-Identifier: MIT
#include "lock_access.h"

#include "conf/file_access.h"

#include <linux/posix_acl.h>

#include <cerrno>
#include <cstdint>

namespace orvaconf {
namespace {

constexpr mode_t kOwnerAccess = 0600;  // FILE's owner may chmod FILE: it reads and writes
constexpr mode_t kGroupWrite = 0020;
constexpr mode_t kOthersWrite = 0002;

// An ACL entry's permissions on the lock file: write alone, read and write for the owner, none
// for FILE's group where the lock file has another.
std::uint16_t lockPermissions(std::uint16_t tag, std::uint16_t permissions, bool sameGroup)
{
    if (tag == ACL_USER_OBJ)
        return ACL_READ | ACL_WRITE;
    if (tag == ACL_GROUP_OBJ && !sameGroup)
        return 0;
    return permissions & ACL_WRITE;
}

// FILE's ACL with every entry's permissions made the lock file's.
std::optional<std::string> lockAcl(std::string acl, bool sameGroup)
{
    if (!ORVAUtils::mapAclPermissions(acl,
                                      [sameGroup](std::uint16_t tag, std::uint16_t permissions) {
                                          return lockPermissions(tag, permissions, sameGroup);
                                      })) {
        errno = EINVAL;
        return std::nullopt;
    }
    return acl;
}

}  // namespace

std::optional<LockAccess> lockAccess(const struct stat* file, const std::string& fileAcl,
                                     bool sameGroup)
{
    if (file == nullptr)
        return LockAccess{"", kOwnerAccess};
    std::optional<std::string> acl;
    if (!fileAcl.empty() && !(acl = lockAcl(fileAcl, sameGroup)))
        return std::nullopt;
    // With an ACL the group bits are its mask, which bounds its named entries too: they pass
    // on whatever the lock file's group.
    const bool groupBits = sameGroup || acl.has_value();
    const mode_t mode = kOwnerAccess | (file->st_mode & kOthersWrite) |
                        (groupBits ? file->st_mode & kGroupWrite : 0);
    return LockAccess{acl.value_or(""), mode};
}

}  // namespace orvaconf
