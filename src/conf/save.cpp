// SPDX-License-Identifier: MIT
// Saving the store: "[name]" and "key=value" lines in table order, each ended by a line feed.
// The whole text is formatted in memory first, so a store whose text would not read back as
// the same structure is refused before anything is written.
#include "common/copy_text.h"
#include "conf/arena.h"
#include "conf/atomic_write.h"
#include "conf/format.h"
#include "conf/table.h"
#include "text/printable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ORVAUtils {

namespace {

// Lines are gathered into chunks of this size, so writing costs one call per chunk.
constexpr std::size_t kChunkSize = 1 << 20;

// One line naming the section and the key (nullptr: the section name is at fault). Never the
// value: it may be a secret.
void reportUnsaveable(std::string_view section, std::optional<std::string_view> key,
                      const char* reason)
{
    if (!key)
        std::fprintf(stderr, "saveFile: section '%s': %s; nothing saved\n",
                     printable(section).c_str(), reason);
    else
        std::fprintf(stderr, "saveFile: section '%s' key '%s': %s; nothing saved\n",
                     printable(section).c_str(), printable(*key).c_str(), reason);
}

// Copies a record's line to out, where at least kRecordReadSlack bytes may be written: most
// lines are one fixed copy of that many bytes, without the branches on their length that
// mispredict on lines of every length.
void copyLine(char* out, std::string_view line)
{
    if (line.size() <= kRecordReadSlack) {
        char words[kRecordReadSlack];
        std::memcpy(words, line.data(), sizeof words);
        std::memcpy(out, words, sizeof words);
    } else {
        std::memcpy(out, line.data(), line.size());
    }
}

// Text gathered line by line into chunks of about kChunkSize bytes; a longer line gets a
// chunk of its own, so no byte is copied twice. release() cuts the last chunk to what was
// written.
class ChunkedText {
public:
    // Room for the next size bytes of text, for the caller to fill, followed by at least
    // kRecordReadSlack bytes that it may overwrite.
    char* extend(std::size_t size)
    {
        if (size > left_) {
            cutLastChunk();
            left_ = std::max(size, kChunkSize);
            chunks_.emplace_back(left_ + kRecordReadSlack, '\0');
            next_ = chunks_.back().data();
        }
        char* room = next_;
        next_ += size;
        left_ -= size;
        return room;
    }

    std::vector<std::string> release()
    {
        cutLastChunk();
        return std::move(chunks_);
    }

private:
    void cutLastChunk()
    {
        if (!chunks_.empty())
            chunks_.back().resize(static_cast<std::size_t>(next_ - chunks_.back().data()));
        left_ = 0;
    }

    std::vector<std::string> chunks_;
    char* next_ = nullptr;  // the unwritten end of the last chunk
    std::size_t left_ = 0;
};

// The store's text in the writer's form, or nullopt, after one line on stderr, when a line
// would not read back as written. Each line is checked as it is formatted, except those of
// entries that a load made: the grammar split them out of a line of this same form, so they
// read back (the fuzz target that saves loaded stores holds the table to that).
std::optional<std::vector<std::string>> formatStore(const SectionWalk& sections)
{
    ChunkedText text;
    for (const auto& section : sections) {
        // Named, not bound: a lambda may not capture a structured binding before C++20.
        const std::string_view name = section.first;
        const KeyTable& keys = section.second;
        if (const char* reason = sectionProblem(name)) {
            reportUnsaveable(name, std::nullopt, reason);
            return std::nullopt;
        }
        char* header = text.extend(name.size() + 3);
        header[0] = '[';
        copyText(header + 1, name);
        header[name.size() + 1] = ']';
        header[name.size() + 2] = '\n';
        const bool formatted = keys.forEach([&](const Entry& entry) {
            const Record record = readRecord(entry.record);
            const char* reason =
                record.readsBack ? nullptr : entryProblem(record.key, record.value);
            if (reason != nullptr) {
                reportUnsaveable(name, record.key, reason);
                return false;
            }
            copyLine(text.extend(record.line.size()), record.line);
            return true;
        });
        if (!formatted)
            return std::nullopt;
    }
    return text.release();
}

// Holds the stream's lock for the whole text, so that no other thread's output falls
// within it.
class StreamLock {
public:
    explicit StreamLock(FILE* file) : file_(file) { flockfile(file_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    ~StreamLock() { funlockfile(file_); }

private:
    FILE* file_;
};

}  // namespace

int ConfParser::saveFile(FILE* file)
{
    const std::optional<std::vector<std::string>> chunks = formatStore(table_->sections());
    if (!chunks)
        return 0;
    const StreamLock lock(file);
    for (const std::string& chunk : *chunks)
        if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size())
            break;
    return std::ferror(file) ? 0 : 1;
}

int ConfParser::saveFile(const char* path)
{
    if (path == nullptr)
        return 0;
    const std::optional<std::vector<std::string>> chunks = formatStore(table_->sections());
    return chunks && replaceFile(path, *chunks) ? 1 : 0;
}

}  // namespace ORVAUtils
