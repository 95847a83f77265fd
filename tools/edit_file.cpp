// SPDX-License-Identifier: MIT
#include "edit_file.h"

#include "common/retry.h"
#include "common/unique_fd.h"
#include "conf/atomic_write.h"
#include "conf/format.h"
#include "conf/load_text.h"
#include "edit_lock.h"
#include "error_text.h"
#include "load_report.h"
#include "reload_check.h"
#include "status.h"
#include "text/printable.h"
#include "text/trim.h"
#include "text_store.h"
#include "unified_diff.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvaconf {
namespace {

using ORVAUtils::ConfParser;

// A FIFO or a device would block or never end, and a directory is no text: none is edited.
bool refuseIrregular(const char* path, mode_t mode)
{
    if (S_ISREG(mode))
        return false;
    if (S_ISDIR(mode))
        std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", path, errorText(EISDIR));
    else
        std::fprintf(stderr, "orvaconf: cannot edit %s: not a regular file\n", path);
    return true;
}

// What an edit read: the file's bytes (empty when it does not exist), its status, and the file
// itself, held open until the edit ends so that its inode cannot be reused by another file
// meanwhile (the replace checks the device and inode).
struct ReadFile {
    std::string text;
    std::optional<struct stat> status;  // nullopt when the file does not exist
    ORVAUtils::UniqueFd held;
};

// Reads the target into read, or returns false after a line on stderr. Read through the locked
// directory, as the writer will replace it; only a /proc link is the kernel's to follow.
// O_NONBLOCK: a FIFO put in the file's place after the first check must not hang the edit
// while it holds the lock.
bool readTarget(const char* path, const ORVAUtils::SaveTarget& target, ReadFile& read)
{
    const int follow = target.throughProcLink ? 0 : O_NOFOLLOW;
    read.held.reset(ORVAUtils::retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow);
    }));
    struct stat info {};
    if (!read.held.valid() && errno == ENOENT)
        return true;
    const bool opened = read.held.valid() && ::fstat(read.held.get(), &info) == 0;
    if (opened && refuseIrregular(path, info.st_mode))
        return false;
    if (!opened ||
        !readRegularFile(read.held.get(), static_cast<std::size_t>(info.st_size), read.text)) {
        std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", path, errorText(errno));
        return false;
    }
    read.status = info;
    return true;
}

bool refuseUnreadableLines(const char* path, const ConfText& text)
{
    const std::size_t index = text.firstUnreadableLine();
    if (index == std::string::npos)
        return false;
    std::fprintf(stderr,
                 "orvaconf: %s line %zu is no comment, header or entry: '%s'; nothing written "
                 "(--force edits it anyway)\n",
                 path, index + 1, ORVAUtils::printable(text.line(index), 80).c_str());
    return true;
}

// A set value or a new section that the library's writer would refuse, named in its words,
// before the text is built: the reload check would only see its effect on another line.
bool refuseUnwritable(const char* path, const std::vector<Edit>& changes)
{
    for (const Edit& edit : changes) {
        const bool entry = edit.kind == Edit::Kind::kSet;
        if (!entry && edit.kind != Edit::Kind::kCreateSection)
            continue;
        const char* problem = ORVAUtils::sectionProblem(edit.section);
        const bool ofSection = problem != nullptr;
        if (!ofSection && entry)
            problem = ORVAUtils::entryProblem(edit.key, edit.value);
        if (problem == nullptr)
            continue;
        std::string place = "section '" + ORVAUtils::printable(edit.section) + "'";
        if (!ofSection)
            place += " key '" + ORVAUtils::printable(edit.key) + "'";
        std::fprintf(stderr, "orvaconf: cannot edit %s: %s: %s; nothing written\n", path,
                     place.c_str(), problem);
        return true;
    }
    return false;
}

// The rules of the one place where the tool replaces a file (the library's own atomic writer,
// through the directory that the lock holds): only the file that was read.
ORVAUtils::ReplaceRules onlyTheFileRead(const std::optional<struct stat>& read)
{
    ORVAUtils::ReplaceRules rules;
    rules.only = ORVAUtils::ReplaceRules::Identity{read.has_value(), read ? read->st_dev : 0,
                                                   read ? read->st_ino : 0};
    return rules;
}

// Keeps old as FILE + suffix, beside FILE and with the access of read (FILE itself: its owner,
// group, mode, ACL and label), through the same directory and the same writer; false after a
// line on stderr. old is lent to the writer, not copied.
bool backUp(const char* path, const EditLock& lock, const char* suffix, std::string& old, int read)
{
    const ORVAUtils::SaveTarget& target = lock.target();
    ORVAUtils::SaveTarget backup{
        ORVAUtils::UniqueFd(::fcntl(target.directory.get(), F_DUPFD_CLOEXEC, 0)),
        target.name + suffix};
    ORVAUtils::ReplaceRules rules;
    rules.like = read;
    std::vector<std::string> chunks(1);
    chunks.front().swap(old);
    if (target.throughProcLink)
        errno = EXDEV;  // the file behind a /proc link has no directory to keep a copy in
    const bool kept = backup.directory.valid() && !target.throughProcLink &&
                      ORVAUtils::replaceFileAt(backup, chunks, rules);
    chunks.front().swap(old);
    if (kept)
        return true;
    std::fprintf(stderr, "orvaconf: cannot keep %s as %s%s: %s; nothing written\n", path, path,
                 suffix, errorText(errno));
    return false;
}

// The edited text, after checking that it loads to store, the edited store; false after a
// line on stderr when it does not. Where the edits only set values of existing keys (values,
// else nullptr) and the text shows exactly that, the second load is not needed.
bool editedText(const char* path, ConfText& text, const std::vector<Edit>& changes,
                const ChangedValues* values, const std::string& old, ConfParser& store,
                std::string& edited)
{
    for (const Edit& edit : changes)
        applyToText(text, edit);
    edited = text.text();
    if (values != nullptr && onlyValuesRewritten(store, *values, old, edited))
        return true;
    const std::string difference = reloadDifference(store, edited);
    if (difference.empty())
        return true;
    std::fprintf(stderr,
                 "orvaconf: the edited text of %s would not read back as edited (%s); "
                 "nothing written\n",
                 path, difference.c_str());
    return false;
}

// A memory stream and the buffer it fills, both released on every path.
struct MemoryStream {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = ::open_memstream(&data, &size);

    MemoryStream() = default;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    ~MemoryStream()
    {
        if (file != nullptr)
            std::fclose(file);
        std::free(data);
    }
    // Closes the stream, after which data and size hold what was written.
    bool close() { return std::fclose(std::exchange(file, nullptr)) == 0; }
};

// The whole store in the writer's form, exactly as saveFile writes it; false, after
// saveFile's own message where it refuses, when it cannot be had.
bool canonicalText(ConfParser& store, std::string& text)
{
    MemoryStream stream;
    if (stream.file == nullptr || store.saveFile(stream.file) == 0 || !stream.close())
        return false;
    text.assign(stream.data, stream.size);
    return true;
}

// Takes the edit lock within the request's wait; false after a line on stderr.
bool lockFor(const EditRequest& request, EditLock& lock)
{
    const char* path = request.path;
    switch (lock.acquire(path, request.waitSeconds)) {
        case EditLock::Result::kHeld:
            return true;
        case EditLock::Result::kNotRegular:
            refuseIrregular(path, lock.fileStatus()->st_mode);
            return false;
        case EditLock::Result::kTimedOut:
            std::fprintf(stderr, "orvaconf: %s: locked by another process\n", path);
            return false;
        case EditLock::Result::kUnsafeLockFile:
            std::fprintf(stderr,
                         "orvaconf: cannot lock %s: its lock file %s in %s belongs to another "
                         "user or grants more than the file; nothing written\n",
                         path, EditLock::lockName(lock.target().name).c_str(),
                         lock.directory().c_str());
            return false;
        case EditLock::Result::kFailed:
            break;
    }
    std::fprintf(stderr, "orvaconf: cannot lock directory %s for %s: %s\n",
                 lock.directory().c_str(), path, errorText(errno));
    return false;
}

}  // namespace

int editFile(const EditRequest& request)
{
    const char* path = request.path;
    EditLock lock;
    if (!lockFor(request, lock))
        return kFileError;
    ReadFile read;
    if (!readTarget(path, lock.target(), read))
        return kFileError;
    std::string& old = read.text;
    ConfParser store;
    if (ORVAUtils::loadFromText(store, old) == 0) {
        explainLoadFailure(path, old);
        return kFileError;
    }
    ConfText text(old, request.uncomment);
    if (!request.force && refuseUnreadableLines(path, text))
        return kFileError;
    if (!request.quiet)
        reportLines(path, old, ReportOptions{});

    std::vector<Edit> changes;  // the edits that changed the store, for the text
    ChangedValues values;       // their entries, while each only set an existing key's value
    bool valuesOnly = true;
    std::string current;
    for (Edit edit : request.edits) {
        // The loader trims every value it reads: the text's edit sets it as it reads back.
        if (!request.canonical)
            edit.value = ORVAUtils::trimView(edit.value);
        const bool existed =
            edit.kind == Edit::Kind::kSet && store.getValue(edit.section, edit.key, current) != 0;
        const Effect effect = applyToStore(store, edit);
        if (effect == Effect::kNotFound)
            return kNotFound;
        if (effect != Effect::kChanged)
            continue;
        valuesOnly = valuesOnly && existed;
        if (valuesOnly)
            values.emplace(edit.section, edit.key);
        changes.push_back(edit);
    }
    if (changes.empty() || refuseUnwritable(path, changes))
        return changes.empty() ? kDone : kFileError;
    std::vector<std::string> chunks(1);  // the new text, moved into the writer's argument
    std::string& replacement = chunks.front();
    if (!request.canonical &&
        !editedText(path, text, changes, valuesOnly ? &values : nullptr, old, store, replacement))
        return kFileError;
    if (request.canonical && !canonicalText(store, replacement)) {
        std::fprintf(stderr, "orvaconf: cannot save %s\n", path);
        return kFileError;
    }
    if (replacement == old)
        return kDone;
    if (!request.dryRun) {
        if (request.backupSuffix != nullptr && read.status &&
            !backUp(path, lock, request.backupSuffix, old, read.held.get()))
            return kFileError;
        if (!ORVAUtils::replaceFileAt(lock.target(), chunks, onlyTheFileRead(read.status))) {
            if (errno == ESTALE)
                std::fprintf(stderr,
                             "orvaconf: cannot save %s: it is no longer the regular file that "
                             "was read; nothing written\n",
                             path);
            else
                std::fprintf(stderr, "orvaconf: cannot save %s\n", path);
            return kFileError;
        }
    }
    if (request.diff)
        printUnifiedDiff(path, old, replacement);
    return kDone;
}

}  // namespace orvaconf
