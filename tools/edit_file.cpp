// SPDX-License-Identifier: MIT
#include "edit_file.h"

#include "common/retry.h"
#include "common/unique_fd.h"
#include "conf/atomic_write.h"
#include "conf/format.h"
#include "conf/load_text.h"
#include "edit_lock.h"
#include "error_text.h"
#include "file_text.h"
#include "load_report.h"
#include "reload_check.h"
#include "status.h"
#include "text/printable.h"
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
using ORVAUtils::printable;
using ORVAUtils::Quotes;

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

// Reads the target into read, or returns false after a line on stderr; no target (a directory
// on the way is missing) reads as a missing file. Read through the resolved directory, as the
// writer will replace it; only a /proc link is the kernel's to follow. Anything but a regular file
// is refused before it is opened (a device may act on an open); O_NONBLOCK: a FIFO put in the
// file's place meanwhile must not hang the edit.
bool readTarget(const char* path, const ORVAUtils::SaveTarget* found, ReadFile& read)
{
    if (found == nullptr)
        return true;
    const ORVAUtils::SaveTarget& target = *found;
    const int follow = target.throughProcLink ? 0 : O_NOFOLLOW;
    struct stat info {};
    if (::fstatat(target.directory.get(), target.name.c_str(), &info,
                  target.throughProcLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
        refuseIrregular(path, info.st_mode))
        return false;
    read.held.reset(ORVAUtils::retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow);
    }));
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

bool refuseUnreadableLines(const char* path, const ConfText& text, bool quiet)
{
    const std::size_t index = text.firstUnreadableLine();
    if (index == std::string::npos)
        return false;
    if (!quiet)
        noteByteOrderMark(path, text.line(0));
    std::fprintf(stderr,
                 "orvaconf: %s line %zu is no comment, header or entry: '%s'; nothing written "
                 "(--force edits it anyway)\n",
                 path, index + 1, ORVAUtils::printable(text.line(index), 80).c_str());
    return true;
}

// A set value or a new section that the library's writer would refuse, named in its words,
// before the text is built: the reload check would only see its effect on another line.
bool refuseUnwritable(const char* path, const std::vector<const Edit*>& changes)
{
    for (const Edit* change : changes) {
        const Edit& edit = *change;
        const bool entry = edit.kind == Edit::Kind::kSet;
        if (!entry && edit.kind != Edit::Kind::kCreateSection)
            continue;
        const char* problem = ORVAUtils::sectionProblem(edit.section);
        const bool ofSection = problem != nullptr;
        if (!ofSection && entry)
            problem = ORVAUtils::entryProblem(edit.key, edit.value);
        if (problem == nullptr)
            continue;
        const std::string_view key = edit.key;
        std::fprintf(stderr, "orvaconf: cannot edit %s: %s: %s; nothing written\n", path,
                     ORVAUtils::placeOf(edit.section, ofSection ? nullptr : &key).c_str(), problem);
        return true;
    }
    return false;
}

// The rules of the one place where the tool replaces a file (the library's own atomic writer,
// through the directory that the lock holds): only the file that was read, with the access
// asked for.
ORVAUtils::ReplaceRules replaceRules(const EditRequest& request,
                                     const std::optional<struct stat>& read)
{
    ORVAUtils::ReplaceRules rules;
    rules.only = ORVAUtils::ReplaceRules::Identity{read.has_value(), read ? read->st_dev : 0,
                                                   read ? read->st_ino : 0};
    rules.mode = request.mode;
    rules.owner = request.owner;
    rules.group = request.group;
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
        // Only a stream that close() did not end is closed here, on a path that has already
        // failed: what it holds is dropped, so its close cannot lose anything.
        if (file != nullptr)
            (void)std::fclose(file);
        std::free(data);
    }
    // Closes the stream, after which data and size hold what was written.
    bool close() { return std::fclose(std::exchange(file, nullptr)) == 0; }
};

// The whole store in the writer's form, exactly as saveFile writes it; false, after
// saveFile's own message where it refuses, when it cannot be had (errno set).
bool canonicalText(ConfParser& store, std::string& text)
{
    MemoryStream stream;
    if (stream.file == nullptr)
        return false;
    if (store.saveFile(stream.file) == 0) {
        errno = EINVAL;  // after saveFile's own line, which says why
        return false;
    }
    if (!stream.close())
        return false;
    text.assign(stream.data, stream.size);
    return true;
}

// Takes the edit lock within the request's wait; false after a line on stderr.
bool lockFor(const EditRequest& request, EditLock& lock)
{
    const char* path = request.path;
    EditLock::Result result = lock.resolve(path);
    if (result == EditLock::Result::kHeld)
        result = lock.acquire(request.waitSeconds);
    switch (result) {
        case EditLock::Result::kHeld:
            return true;
        case EditLock::Result::kNotRegular:
            refuseIrregular(path, lock.fileStatus()->st_mode);
            return false;
        case EditLock::Result::kTimedOut: {
            const pid_t holder = lock.holder();
            const std::string by = holder > 0 ? " (pid " + std::to_string(holder) + ")" : "";
            std::fprintf(stderr,
                         "orvaconf: %s: another edit holds the lock file %s%s; gave up after %g s "
                         "(retry, or give a longer --wait SECONDS)\n",
                         path, lock.lockPath().c_str(), by.c_str(), request.waitSeconds);
            return false;
        }
        case EditLock::Result::kNoAccess:
            std::fprintf(stderr, "orvaconf: cannot edit %s: %s\n", path, errorText(errno));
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

// What an edit with effect did, in the report's words.
const char* effectWord(const Edit& edit, Effect effect)
{
    if (effect == Effect::kAdded)
        return "option added";
    if (effect != Effect::kChanged)
        return "unchanged";
    switch (edit.kind) {
        case Edit::Kind::kSet:
            return "option changed";
        case Edit::Kind::kCreateSection:
            return "section added";
        case Edit::Kind::kRemoveKey:
            return "option removed";
        case Edit::Kind::kRemoveSection:
            return "section removed";
        case Edit::Kind::kEmptySection:
            return "section emptied";
    }
    return "unchanged";
}

// The report line of an edit: what it did, the section and, for a key's edit, the key, names
// shown printable.
std::string reportLine(const Edit& edit, Effect effect)
{
    std::string line =
        std::string(effectWord(edit, effect)) + '\t' + printable(edit.section, Quotes::kKeep);
    if (edit.kind == Edit::Kind::kSet || edit.kind == Edit::Kind::kRemoveKey)
        line += '\t' + printable(edit.key, Quotes::kKeep);
    return line + '\n';
}

// What step 3 did to the store: the edits that changed it (for the text), what they changed
// while each only set an entry or added a section (for the walk's proof), and one report line
// per edit where asked.
struct StoreEdits {
    std::vector<const Edit*> changes;  // into the request's edits
    StoreChanges changed;
    bool provable = true;  // every change set an entry or added a section
    std::vector<std::string> report;
};

// Step 3: kDone, or kNotFound where an edit found no section or key.
int applyEdits(const EditRequest& request, ConfParser& store, StoreEdits& done)
{
    const std::string* existing = nullptr;  // a section that exists: the last set's or created
    for (const Edit& edit : request.edits) {
        const bool set = edit.kind == Edit::Kind::kSet;
        const bool sectionExisted = (existing != nullptr && *existing == edit.section) ||
                                    store.hasSection(edit.section) != 0;
        const Effect effect = applyToStore(store, edit);
        if (effect == Effect::kNotFound)
            return kNotFound;
        existing = set || edit.kind == Edit::Kind::kCreateSection ? &edit.section : nullptr;
        if (request.report)
            done.report.push_back(reportLine(edit, effect));
        if (effect != Effect::kChanged && effect != Effect::kAdded)
            continue;
        done.provable = done.provable && (set || edit.kind == Edit::Kind::kCreateSection);
        if (done.provable && !sectionExisted)
            done.changed.addSection(edit.section);
        if (done.provable && set)
            done.changed.setValue(edit.section, edit.key, edit.value);
        done.changes.push_back(&edit);
    }
    return kDone;
}

// The edited text of old, after checking that it loads to the edited store; false after a line
// on stderr when it does not. Where the walk proves it, no store is needed (store may be empty);
// else the reload decides, against store, made again from old as step 3 made it where it was
// dropped.
bool editedText(const EditRequest& request, ConfText& text, const StoreEdits& done,
                const std::string& old, std::optional<ConfParser>& store, std::string& edited)
{
    for (const Edit* edit : done.changes)
        applyToText(text, *edit);
    edited = text.text();
    if (done.provable && provenByWalk(done.changed, old, edited))
        return true;
    if (!store) {
        StoreEdits again;
        (void)ORVAUtils::loadFromText(store.emplace(), old);  // it loaded in step 2
        (void)applyEdits(request, *store, again);
    }
    const std::string difference = reloadDifference(*store, edited);
    if (difference.empty())
        return true;
    std::fprintf(stderr,
                 "orvaconf: the edited text of %s would not read back as edited (%s); "
                 "nothing written\n",
                 request.path, difference.c_str());
    return false;
}

// Step 4: the new text of the changed store, proven to load to it; false after a line on
// stderr. An edit that the walk can prove drops the store first: the new text is not held
// beside it.
bool newText(const EditRequest& request, ConfText& text, const StoreEdits& done,
             const std::string& old, std::optional<ConfParser>& store, std::string& replacement)
{
    const char* path = request.path;
    if (refuseUnwritable(path, done.changes))
        return false;
    if (!request.canonical) {
        if (done.provable)
            store.reset();
        return editedText(request, text, done, old, store, replacement);
    }
    if (canonicalText(*store, replacement))
        return true;
    std::fprintf(stderr, "orvaconf: cannot save %s: %s; nothing written\n", path, errorText(errno));
    return false;
}

// What one read of FILE gives (steps 1 to 4): what was read, the new text and the report.
struct Plan {
    ReadFile read;
    std::vector<std::string> chunks = std::vector<std::string>(1);  // the new text, for the writer
    std::vector<std::string> report;
    bool changes = false;  // the new text differs from the old
};

// Steps 2 to 4 on the text that plan.read holds; warnings of skipped lines unless quiet or
// already given for the same text (warned). kDone, kNotFound, or kFileError after a line on
// stderr.
int planEdit(const EditRequest& request, const std::string* warned, Plan& plan)
{
    const char* path = request.path;
    const std::string& old = plan.read.text;
    std::optional<ConfParser> store(std::in_place);
    if (!loadReported(*store, path, old, request.quiet))
        return kFileError;
    ConfText text(old, request.uncomment);
    if (!request.force && refuseUnreadableLines(path, text, request.quiet))
        return kFileError;
    if (!request.quiet && (warned == nullptr || *warned != old))
        reportLines(path, old, ReportOptions{});
    StoreEdits done;
    const int status = applyEdits(request, *store, done);
    plan.report = std::move(done.report);
    if (status != kDone || done.changes.empty())
        return status;
    if (!newText(request, text, done, old, store, plan.chunks.front()))
        return kFileError;
    plan.changes = plan.chunks.front() != old;
    return kDone;
}

// Step 6 after the read under the lock: the edit again, unless the text is the one that the
// first plan was made from, which gives the same edit (taken over, not made twice).
int replanUnderLock(const EditRequest& request, Plan& first, Plan& locked)
{
    if (locked.read.text != first.read.text)
        return planEdit(request, &first.read.text, locked);
    locked.chunks = std::move(first.chunks);
    locked.report = std::move(first.report);
    locked.changes = first.changes;
    return kDone;
}

// A file behind a /proc link is written in place, where it keeps its own access: an edit that
// asks for another mode, owner or group is refused there; true after a line on stderr.
bool refuseAccessInPlace(const EditRequest& request, const ORVAUtils::SaveTarget* target)
{
    if (target == nullptr || !target->throughProcLink ||
        !(request.mode || request.owner || request.group))
        return false;
    std::fprintf(stderr,
                 "orvaconf: cannot give %s a mode, owner or group: it is written in place "
                 "through a /proc link; nothing written\n",
                 request.path);
    return true;
}

// After a failed replace: why, in the system's words, and the directory where the refusal was
// its own (no room on its file system, read-only, or no new file allowed in it).
void explainSaveFailure(const char* path, const EditLock& lock)
{
    const int code = errno;
    if (code == ESTALE) {
        std::fprintf(stderr,
                     "orvaconf: cannot save %s: it is no longer the regular file that was "
                     "read; nothing written\n",
                     path);
        return;
    }
    const bool ofDirectory =
        code == ENOSPC || code == EDQUOT || code == EROFS ||
        ((code == EACCES || code == EPERM) &&
         ::faccessat(lock.target().directory.get(), ".", W_OK | X_OK, AT_EACCESS) != 0);
    if (ofDirectory)
        std::fprintf(stderr, "orvaconf: cannot save %s: directory %s: %s\n", path,
                     lock.directory().c_str(), errorText(code));
    else
        std::fprintf(stderr, "orvaconf: cannot save %s: %s\n", path, errorText(code));
}

// Steps 7 and 8 under the lock; false after a line on stderr.
bool save(const EditRequest& request, const EditLock& lock, Plan& plan)
{
    const char* path = request.path;
    if (request.backupSuffix != nullptr && plan.read.status &&
        !backUp(path, lock, request.backupSuffix, plan.read.text, plan.read.held.get()))
        return false;
    if (ORVAUtils::replaceFileAt(lock.target(), plan.chunks,
                                 replaceRules(request, plan.read.status)))
        return true;
    explainSaveFailure(path, lock);
    return false;
}

// Step 9 where the edit succeeded: the report, then the diff; returns status.
int finish(const EditRequest& request, const Plan& plan, int status)
{
    if (status != kDone)
        return status;
    if (request.report)
        for (const std::string& line : plan.report)
            (void)std::fputs(line.c_str(), stdout);  // main checks stdout once, at its end
    if (request.diff && plan.changes)
        printUnifiedDiff(request.path, plan.read.text, plan.chunks.front());
    return status;
}

}  // namespace

int editFile(const EditRequest& request)
{
    const char* path = request.path;
    // A missing directory holds no FILE: the edit starts empty, and only the lock, which a
    // write needs, fails on it.
    const std::optional<ORVAUtils::SaveTarget> target = ORVAUtils::resolveSaveTarget(path);
    if (!target && errno != ENOENT) {
        std::fprintf(stderr, "orvaconf: cannot edit %s: %s\n", path, errorText(errno));
        return kFileError;
    }
    const ORVAUtils::SaveTarget* found = target ? &*target : nullptr;
    if (refuseAccessInPlace(request, found))
        return kFileError;
    Plan first;
    if (!readTarget(path, found, first.read))
        return kFileError;
    const int status = planEdit(request, nullptr, first);
    if (status != kDone || request.dryRun || !first.changes)
        return finish(request, first, status);
    EditLock lock;
    if (!lockFor(request, lock))
        return kFileError;
    Plan locked;
    if (!readTarget(path, &lock.target(), locked.read))
        return kFileError;
    const int lockedStatus = replanUnderLock(request, first, locked);
    if (lockedStatus == kDone && locked.changes && !save(request, lock, locked))
        return kFileError;
    return finish(request, locked, lockedStatus);
}

}  // namespace orvaconf
