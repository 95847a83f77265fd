// SPDX-License-Identifier: MIT
// Replacing a file's content so that a crash leaves either the old or the new text, and so
// that nobody else's link or rename can send the save to another file. Every step acts through
// the one directory descriptor that the resolution opened (save_target.h): the temporary file,
// the rename and the directory's fsync. Writing in place only where replacing is impossible
// and can be no worse.
#pragma once

#include "conf/save_target.h"

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ORVAUtils {

// Narrower rules for one replace, for a caller that has read the file it replaces.
struct ReplaceRules {
    // The file the caller read: a regular file with this device and inode, or none at all.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Replace only that file: anything else found at the name, by the replace or by the write
    // in place, fails the save with ESTALE before a byte is written.
    std::optional<Identity> only;
    // A descriptor of a file whose owner, group, access ACL, mode and label the new file gets
    // instead of the old file's (a backup of it); the new file is then never written in place.
    int like = -1;
    // The mode (permission and set-id bits), owner and group that the new file gets instead of
    // the old file's (or the process's and the umask's for a new file). The temporary file is
    // created no wider than the mode and gets all three before its first byte is written;
    // a file asked for any of them is never written in place.
    std::optional<mode_t> mode;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;

    bool setsAccess() const { return mode || owner || group; }
    // Writing in place keeps the file's own access, which neither like nor mode, owner or group
    // may then change.
    bool mayWriteInPlace() const { return like < 0 && !setsAccess(); }
};

// Writes a text piece by piece from the start of a file. Into a temporary file, each piece's
// write-back to the disk is started as soon as it is written (sync_file_range, which waits for
// nothing and makes nothing durable: the fsync before the rename still does), so that the disk
// writes the text while the rest of it is made, and the fsync waits only for the last pieces.
// Where starting it fails, the fsync does the same work later.
class TextWriter {
public:
    TextWriter(int fd, bool startWriteBack) : fd_(fd), startWriteBack_(startWriteBack) {}

    // Writes all of piece after what was written before; false (errno set) when a write fails.
    bool write(std::string_view piece);

private:
    int fd_;
    bool startWriteBack_;
    off_t written_ = 0;
};

// The text that a replace writes, made as it is written. It may be written more than once (a
// rename refused for permission is followed by the write in place).
struct ReplacementText {
    // The text's length in bytes, asked for only by the write in place of a regular file, which
    // reserves it before the first byte; the common replace never needs it.
    std::function<std::size_t()> length;
    // Hands the whole text to out; false (errno set) when a write fails.
    std::function<bool(TextWriter& out)> writeTo;
};

// Replaces target's file with text. A regular or missing file
// is replaced atomically: a temporary file named ".<name>.tmp-XXXXXX" in target.directory is
// written, synced, given the old owner, group, access ACL (or none), mode and SELinux label,
// renamed over the name, and the directory is synced. It writes in place (checking the
// file-size limit and reserving the new length first) only where that can be no worse: the
// target is not a regular file, the directory refuses a new file or the rename for lack of
// permission, the target is a mount point, or the owner, ACL or label cannot be kept. A FIFO
// or regular file that another user planted in a sticky directory that others may write to
// (the rule of trustedInDirectory) is not written at all (EACCES). Returns false on any
// failure; before the rename a failure leaves the file byte for byte as it was, and false
// after the rename means the new text is in place but not known to be durable. No step goes
// by path; every one goes through target.directory. rules narrow what may be replaced and how.
bool replaceFileAt(const SaveTarget& target, const ReplacementText& text,
                   const ReplaceRules& rules = {});
// replaceFileAt with the text that chunks make up together.
bool replaceFileAt(const SaveTarget& target, const std::vector<std::string>& chunks,
                   const ReplaceRules& rules = {});

// resolveSaveTarget, then replaceFileAt.
bool replaceFile(const char* path, const ReplacementText& text);

}  // namespace ORVAUtils
