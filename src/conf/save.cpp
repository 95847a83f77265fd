// SPDX-License-Identifier: MIT
// Saving the store: "[name]" and "key=value" lines in table order, each ended by a line feed.
// A first pass checks every line and sums the text's length, so a store whose text would not
// read back as the same structure is refused before anything is written; a second pass
// streams the text through one small buffer, so it is never held whole.
#include "common/copy_text.h"
#include "common/output_buffer.h"
#include "common/write_all.h"
#include "conf/arena.h"
#include "conf/atomic_write.h"
#include "conf/format.h"
#include "conf/table.h"
#include "text/printable.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace ORVAUtils {

namespace {

// One line naming the section and the key (nullptr: the section name is at fault). Never the
// value: it may be a secret.
void reportUnsaveable(std::string_view section, std::optional<std::string_view> key,
                      const char* reason)
{
    std::fprintf(stderr, "saveFile: %s: %s; nothing saved\n",
                 placeOf(section, key ? &*key : nullptr).c_str(), reason);
}

// The length of the store's text, or nullopt, after one line on stderr, when a line would not
// read back as written. Each line is checked, except those of entries that a load made: the
// grammar split them out of a line of this same form, so they read back (the fuzz target that
// saves loaded stores holds the table to that). Nothing is written before this pass is done.
std::optional<std::size_t> checkedLength(const SectionWalk& sections)
{
    std::size_t length = 0;
    for (const auto& section : sections) {
        // Named, not bound: a lambda may not capture a structured binding before C++20.
        const std::string_view name = section.first;
        const KeyTable& keys = section.second;
        if (const char* reason = sectionProblem(name)) {
            reportUnsaveable(name, std::nullopt, reason);
            return std::nullopt;
        }
        length += name.size() + 3;
        const bool saveable = keys.forEach([&](const Entry& entry) {
            const Record record = readRecord(entry.record);
            const char* reason =
                record.readsBack ? nullptr : entryProblem(record.key, record.value);
            if (reason != nullptr) {
                reportUnsaveable(name, record.key, reason);
                return false;
            }
            length += record.line.size();
            return true;
        });
        if (!saveable)
            return std::nullopt;
    }
    return length;
}

// Hands the store's text, checked before, to sink (bool(std::string_view)) piece by piece
// through one small buffer; false (errno set) when sink fails or the buffer cannot be had.
template <typename Sink>
bool writeStore(const SectionWalk& sections, Sink sink)
{
    // Every record is followed by slack that a block copy of its line may read.
    static_assert(kRecordReadSlack >= kCopySlack);
    OutputBuffer<Sink> out(sink);
    if (!out.ready())
        return false;
    for (const auto& [name, keys] : sections) {
        if (!out.append("[") || !out.append(name) || !out.append("]\n"))
            return false;
        const bool written = keys.forEach([&out](const Entry& entry) {
            return out.appendWithSlack(readRecord(entry.record).line);
        });
        if (!written)
            return false;
    }
    return out.flush();
}

// The store's text, checked before, written to fd.
bool writeStoreTo(int fd, const SectionWalk& sections)
{
    return writeStore(sections, [fd](std::string_view piece) { return writeAll(fd, piece); });
}

// Holds the stream's lock for the whole text, so that no other thread's output falls
// within it.
class StreamLock {
public:
    explicit StreamLock(FILE* file) : file_(file) { ::flockfile(file_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    ~StreamLock() { ::funlockfile(file_); }

private:
    FILE* file_;
};

}  // namespace

int ConfParser::saveFile(FILE* file)
{
    const SectionWalk sections = table_->sections();
    if (!checkedLength(sections))
        return 0;
    const StreamLock lock(file);
    const bool written = writeStore(sections, [file](std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    });
    return written && !std::ferror(file) ? 1 : 0;
}

int ConfParser::saveFile(const char* path)
{
    if (path == nullptr)
        return 0;
    const SectionWalk sections = table_->sections();
    const std::optional<std::size_t> length = checkedLength(sections);
    if (!length)
        return 0;
    const ReplacementText text{*length, [&sections](int fd) {
                                   return writeStoreTo(fd, sections);
                               }};
    return replaceFile(path, text) ? 1 : 0;
}

}  // namespace ORVAUtils
