// SPDX-License-Identifier: MIT
// The store's text: every key and value lives in a record inside a few large blocks that the
// store owns, so a load makes a handful of allocations instead of two per entry, and
// destroying or replacing a store frees a handful of blocks.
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
    // The line "key=value" is known to read back as this entry: a load made it, or it was
    // checked. Unknown for entries that edits made, which a save checks.
    bool readsBack;
};

// A record is the key's length times two plus readsBack, then the value's length (each 7
// bits a byte, low bits first, high bit set on every byte but the last), then the key's bytes,
// then the value's. Short lengths take one byte each, and no length has a limit.
Record readRecord(const char* record);

class Arena {
public:
    // A new record holding key and value. Throws std::bad_alloc and then leaves the arena as
    // it was.
    const char* add(std::string_view key, std::string_view value, bool readsBack);

    // Notes that no entry uses record any more. Its bytes stay until the store compacts.
    void drop(const char* record);
    // True once dropped records outweigh the live ones: then copying the live records into a
    // new arena pays, and edits never grow a store without bound.
    bool mostlyDropped() const;

    void swap(Arena& other) noexcept;

private:
    char* allocate(std::size_t size);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the unused end of the last block
    std::size_t left_ = 0;
    std::size_t nextBlock_ = 0;
    std::size_t used_ = 0;  // bytes of every record made
    std::size_t dropped_ = 0;
};

}  // namespace ORVAUtils
