// SPDX-License-Identifier: MIT
// The access that FILE's lock file gets: it can be opened for writing by exactly those who may
// write FILE, by FILE's mode and by its access ACL, and by nobody else; read by its owner alone.
// flock(2) holds on a read-only descriptor too, so every entry of FILE's access keeps only its
// write bit, and FILE's owner (who may chmod FILE anyway) gets read and write.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace orvaconf {

struct LockAccess {
    std::string acl;  // the raw access ACL, "" for none
    mode_t mode;      // the permission bits; where there is an ACL, its group bits are the mask
};

// The lock file's access for FILE of status file, whose raw access ACL is fileAcl ("" for
// none); nullptr where FILE does not exist yet (its owner's alone, no ACL). sameGroup: whether
// the lock file's group is FILE's; where it is not, what FILE grants its group is not passed
// on. nullopt (EINVAL) for an ACL of a form that is not known.
std::optional<LockAccess> lockAccess(const struct stat* file, const std::string& fileAcl,
                                     bool sameGroup);

}  // namespace orvaconf
