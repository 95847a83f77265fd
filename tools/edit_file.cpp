// SPDX-License-Identifier: MIT
// The layout-keeping edit changes only the lines that an edit concerns. Before the file is
// replaced, the new text is loaded by the library and must give exactly the store that the
// library's own edit calls give on the old one, so a script and a service still read the
// same configuration.
#include "edit_file.h"

#include "common/retry.h"
#include "common/unique_fd.h"
#include "conf/atomic_write.h"
#include "conf/load_text.h"
#include "directory_lock.h"
#include "error_text.h"
#include "load_report.h"
#include "status.h"
#include "text/printable.h"
#include "text/trim.h"
#include "text_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The file's bytes into text (empty when it does not exist), or false after a line on stderr.
// Read through the locked directory, as the writer will replace it; only a /proc link is the
// kernel's to follow. O_NONBLOCK: a FIFO put in the file's place after the first check must
// not hang the edit while it holds the lock.
bool readTarget(const char* path, const ORVAUtils::SaveTarget& target, std::string& text)
{
    const int follow = target.throughProcLink ? 0 : O_NOFOLLOW;
    const ORVAUtils::UniqueFd file(ORVAUtils::retryOnEintr([&] {
        return ::openat(target.directory.get(), target.name.c_str(),
                        O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow);
    }));
    struct stat info {};
    if (!file.valid() && errno == ENOENT)
        return true;
    if (file.valid() && ::fstat(file.get(), &info) == 0 && refuseIrregular(path, info.st_mode))
        return false;
    if (!file.valid() || !readAll(file.get(), text)) {
        std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", path, errorText(errno));
        return false;
    }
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

// The one place where the tool replaces a file: the library's own atomic writer, through the
// directory that the lock holds.
bool replaceTarget(const ORVAUtils::SaveTarget& target, const std::string& text)
{
    return ORVAUtils::replaceFileAt(target, {text});
}

// The edited text, after checking that it loads to store, the edited store; false after a
// line on stderr when it does not.
bool editedText(const char* path, ConfText& text, const std::vector<Edit>& changes,
                ConfParser& store, std::string& edited)
{
    for (const Edit& edit : changes)
        applyToText(text, edit);
    edited = text.text();
    ConfParser reread;
    const std::string difference = ORVAUtils::loadFromText(reread, edited) != 0
                                       ? firstDifference(store, reread)
                                       : "the whole file";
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

}  // namespace

int editFile(const EditRequest& request)
{
    const char* path = request.path;
    struct stat info {};
    if (::stat(path, &info) == 0 && refuseIrregular(path, info.st_mode))
        return kFileError;
    DirectoryLock lock;
    if (!lock.acquire(path)) {
        std::fprintf(stderr, "orvaconf: cannot lock directory %s for %s: %s\n",
                     lock.directory().c_str(), path, errorText(errno));
        return kFileError;
    }
    std::string old;
    if (!readTarget(path, lock.target(), old))
        return kFileError;
    ConfParser store;
    if (ORVAUtils::loadFromText(store, old) == 0) {
        explainLoadFailure(path, old);
        return kFileError;
    }
    ConfText text(old);
    if (!request.force && refuseUnreadableLines(path, text))
        return kFileError;
    if (!request.quiet)
        reportLines(path, old, ReportOptions{});

    std::vector<Edit> changes;  // the edits that changed the store, for the text
    for (Edit edit : request.edits) {
        // The loader trims every value it reads: the text's edit sets it as it reads back.
        if (!request.canonical)
            edit.value = ORVAUtils::trimView(edit.value);
        const Effect effect = applyToStore(store, edit);
        if (effect == Effect::kNotFound)
            return kNotFound;
        if (effect == Effect::kChanged)
            changes.push_back(edit);
    }
    if (changes.empty())
        return kDone;
    std::string replacement;
    if (!request.canonical && !editedText(path, text, changes, store, replacement))
        return kFileError;
    if ((request.canonical && !canonicalText(store, replacement)) ||
        !replaceTarget(lock.target(), replacement)) {
        std::fprintf(stderr, "orvaconf: cannot save %s\n", path);
        return kFileError;
    }
    return kDone;
}

}  // namespace orvaconf
