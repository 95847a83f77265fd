// SPDX-License-Identifier: MIT
// Saving the store: "[name]" and "key=value" lines in table order, each ended by a line feed.
// A store edited since its load first has its lines checked, so that one whose text would not
// read back as the same structure is refused before anything is written; the text is then
// streamed through one small buffer, so it is never held whole.
#include "common/copy_text.h"
#include "common/output_buffer.h"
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

// Whether every line of the store's text reads back as written; false after one line on
// stderr naming the first that would not. Each section name and entry is checked, except the
// entries that a load made: the grammar split them out of a line of this same form, so they
// read back (the fuzz target that saves loaded stores holds the table to that).
bool linesReadBack(const SectionWalk& sections)
{
    for (const auto& section : sections) {
        // Named, not bound: a lambda may not capture a structured binding before C++20.
        const std::string_view name = section.first;
        if (const char* reason = sectionProblem(name)) {
            reportUnsaveable(name, std::nullopt, reason);
            return false;
        }
        const bool saveable = section.second.forEach([name](const Entry& entry) {
            const Record record = readRecord(entry.record);
            const char* reason =
                record.readsBack ? nullptr : entryProblem(record.key, record.value);
            if (reason != nullptr)
                reportUnsaveable(name, record.key, reason);
            return reason == nullptr;
        });
        if (!saveable)
            return false;
    }
    return true;
}

// Whether the store's text may be written, checked before anything is: a store holding only
// what a load made reads back as it is (the loader's grammar is the saver's, and a loaded name
// holds no line feed or NUL byte), so only one edited since needs its lines checked.
bool saveable(const SectionTable& table, const SectionWalk& sections)
{
    return !table.holdsUnchecked() || linesReadBack(sections);
}

// The length of the store's text, for the write in place, which alone needs it.
std::size_t textLength(const SectionWalk& sections)
{
    std::size_t length = 0;
    for (const auto& [name, keys] : sections) {
        length += name.size() + 3;
        keys.forEach([&length](const Entry& entry) {
            length += readRecord(entry.record).line.size();
            return true;
        });
    }
    return length;
}

// The cache lines from first up to last, fetched ahead of their use.
void prefetchSpan(const char* first, const char* last)
{
    constexpr std::size_t kLine = 64;
    for (const char* at = first; at <= last; at += kLine)
        __builtin_prefetch(at);
}

// Walks the sections with two more in view, so that a section's entries and then its records
// are fetched while the sections before it are written: each loaded section's entries are one
// array, and its records lie in key order, but the walk jumps from one section to the next in
// memory, too far for the processor's own prefetching to follow. Where the records are not one
// short span (a section edited since its load) only its entries are fetched; where the entries
// are not either (a section of many thousand keys) the processor's own prefetching follows.
class SectionsAhead {
public:
    using Element = SectionWalk::Element;

    explicit SectionsAhead(const SectionWalk& sections)
        : next_(sections.begin()), end_(sections.end())
    {
        for (std::size_t i = 0; i < kAhead + 1; ++i)
            pull();
        prefetchRecords(1);
    }
    bool done() const { return count_ == 0; }
    const Element& current() const { return *slots_[first_]; }
    void next()
    {
        slots_[first_].reset();
        first_ = (first_ + 1) % (kAhead + 1);
        --count_;
        pull();
        prefetchRecords(1);
    }

private:
    static constexpr std::size_t kAhead = 2;
    static constexpr std::size_t kMaxSpan = std::size_t{64} * 1024;

    void pull()
    {
        if (!(next_ != end_))
            return;
        auto& slot = slots_[(first_ + count_) % (kAhead + 1)];
        slot.emplace(*next_);
        ++next_;
        ++count_;
        const KeyTable& keys = slot->second;
        if (keys.loaded() != nullptr && keys.loadedSize() != 0 &&
            keys.loadedSize() * sizeof(Entry) <= kMaxSpan)
            prefetchSpan(reinterpret_cast<const char*>(keys.loaded()),
                         reinterpret_cast<const char*>(keys.loaded() + keys.loadedSize() - 1));
    }
    void prefetchRecords(std::size_t offset) const
    {
        if (offset >= count_)
            return;
        const KeyTable& keys = slots_[(first_ + offset) % (kAhead + 1)]->second;
        const Entry* entries = keys.loaded();
        if (entries == nullptr || keys.loadedSize() == 0)
            return;
        const char* first = entries[0].record;
        const char* last = entries[keys.loadedSize() - 1].record;
        if (first <= last && static_cast<std::size_t>(last - first) <= kMaxSpan)
            prefetchSpan(first, last + kRecordReadSlack);
    }

    SectionWalk::Iterator next_;
    SectionWalk::Iterator end_;
    std::optional<Element> slots_[kAhead + 1];
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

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
    SectionsAhead ahead(sections);
    for (; !ahead.done(); ahead.next()) {
        const auto& [name, keys] = ahead.current();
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
    if (!saveable(*table_, sections))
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
    if (!saveable(*table_, sections))
        return 0;
    const ReplacementText text{[&sections] { return textLength(sections); },
                               [&sections](TextWriter& out) {
                                   return writeStore(sections, [&out](std::string_view piece) {
                                       return out.write(piece);
                                   });
                               }};
    return replaceFile(path, text) ? 1 : 0;
}

}  // namespace ORVAUtils
