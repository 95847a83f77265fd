// SPDX-License-Identifier: MIT
// The store's memory: every key and value lives in a record inside a few large blocks that the
// store owns, beside the names and the key arrays of the sections a load made, so a load makes
// a handful of allocations instead of a few per section and entry, and destroying or replacing
// a store frees a handful of blocks. Everything is bump-allocated in blocks that grow with the
// store; a load that knows its file's size takes one block for all of it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ORVAUtils {

// One entry's key and value, read out of its record.
struct Record {
    std::string_view key;
    std::string_view value;
    // The entry's whole line as a save writes it, "key=value" and its line feed: the key and
    // the value are views into it.
    std::string_view line;
    // The line "key=value" is known to read back as this entry: a load made it, or it was
    // checked. Unknown for entries that edits made, which a save checks.
    bool readsBack;
};

// A record is a header, then the entry's line as a save writes it: the key's bytes, '=', the
// value's bytes and a line feed, so that saving an entry is one copy. The header is the key's
// length times two plus readsBack, then the value's length, each 7 bits a byte, low bits
// first, high bit set on every byte but the last: short lengths take one byte each, and no
// length has a limit.

// The record whose line begins at line, from its header's two lengths.
inline Record recordAt(const char* line, std::size_t keyField, std::size_t valueLength)
{
    const std::size_t keyLength = keyField >> 1;
    return {{line, keyLength},
            {line + keyLength + 1, valueLength},
            {line, keyLength + valueLength + 2},
            (keyField & 1) != 0};
}

// readRecord for a header longer than two bytes.
Record readLongRecord(const char* record);

// The entry that record holds. Most keys and values are shorter than 64 and 128 bytes: their
// header is two bytes, read here without a call (a record is never shorter than four bytes).
inline Record readRecord(const char* record)
{
    const auto keyField = static_cast<unsigned char>(record[0]);
    const auto valueLength = static_cast<unsigned char>(record[1]);
    if (((keyField | valueLength) & 0x80) != 0)
        return readLongRecord(record);
    return recordAt(record + 2, keyField, valueLength);
}

// Every record is followed by at least this many bytes of its block, which may be read but
// hold nothing: a copy may then read a short line as a few whole words, past its end.
constexpr std::size_t kRecordReadSlack = 64;

class Arena {
public:
    // Makes the next block hold size bytes (at most 16 MiB), unless the current one has them
    // left; a load calls it first with a bound from the file's size. Never fails: without
    // memory for the block, records take smaller blocks as they come.
    void reserve(std::size_t size);

    // A new record holding key and value. Throws std::bad_alloc and then leaves the arena as
    // it was.
    const char* add(std::string_view key, std::string_view value, bool readsBack);
    // A copy of text (a section's name).
    std::string_view addText(std::string_view text);
    // Room for count objects of T, a trivially copyable type, uninitialised.
    template <typename T>
    T* addArray(std::size_t count)
    {
        static_assert(alignof(T) <= kAlignment, "the arena aligns to kAlignment only");
        return reinterpret_cast<T*>(allocateAligned(sizeof(T) * count));
    }

    // Notes that no entry uses record any more. Its bytes stay until the store compacts.
    void drop(const char* record);
    // The same for size bytes that addText or addArray gave.
    void dropBytes(std::size_t size) { dropped_ += size; }
    // True once dropped records outweigh the live ones: then copying the live records into a
    // new arena pays, and edits never grow a store without bound.
    bool mostlyDropped() const;

    void swap(Arena& other) noexcept;

private:
    static constexpr std::size_t kAlignment = alignof(std::max_align_t);

    char* allocate(std::size_t size);
    char* allocateAligned(std::size_t size);
    void addBlock(std::size_t size);
    // Makes block, of size bytes and the slack, the one that records are taken from next.
    void useBlock(std::unique_ptr<char[]> block, std::size_t size);

    // The first block, and those after it: a small store's one block needs no list.
    std::unique_ptr<char[]> firstBlock_;
    std::vector<std::unique_ptr<char[]>> laterBlocks_;
    char* free_ = nullptr;  // the unused end of the last block
    std::size_t left_ = 0;
    std::size_t nextBlock_ = 0;
    std::size_t used_ = 0;  // bytes of every record made
    std::size_t dropped_ = 0;
};

}  // namespace ORVAUtils
