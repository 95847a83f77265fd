// SPDX-License-Identifier: MIT
#include "conf/arena.h"

#include "common/copy_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace ORVAUtils {

namespace {

// A small store takes one small block; a large one ends up in blocks of 256 KiB, few enough
// that freeing them costs nothing, large enough that their ends waste little.
constexpr std::size_t kFirstBlock = std::size_t{4} * 1024;
constexpr std::size_t kLargestBlock = std::size_t{256} * 1024;
// The most that reserve() takes at once, whatever the file's size says: below the size up to
// which glibc serves a request that it has seen freed from the heap (32 MiB), so that a
// process that loads again reuses the block's pages instead of faulting in fresh ones.
constexpr std::size_t kLargestReserve = std::size_t{16} * 1024 * 1024;

// The encoded size of length: one byte for each 7 bits.
std::size_t lengthSize(std::size_t length)
{
    std::size_t size = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++size;
    }
    return size;
}

char* putLength(char* out, std::size_t length)
{
    while (length >= 0x80) {
        *out++ = static_cast<char>(length | 0x80);
        length >>= 7;
    }
    *out++ = static_cast<char>(length);
    return out;
}

const char* getLength(const char* in, std::size_t& length)
{
    length = 0;
    unsigned shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*in++);
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return in;
        shift += 7;
    }
}

}  // namespace

Record readLongRecord(const char* record)
{
    std::size_t keyField = 0;
    std::size_t valueLength = 0;
    const char* line = getLength(getLength(record, keyField), valueLength);
    return recordAt(line, keyField, valueLength);
}

void Arena::drop(const char* record)
{
    const Record read = readRecord(record);
    dropped_ += static_cast<std::size_t>(read.line.data() + read.line.size() - record);
}

bool Arena::mostlyDropped() const
{
    return dropped_ >= kLargestBlock && dropped_ > used_ - dropped_;
}

const char* Arena::add(std::string_view key, std::string_view value, bool readsBack)
{
    const std::size_t keyField = key.size() << 1 | (readsBack ? 1 : 0);
    const std::size_t size =
        lengthSize(keyField) + lengthSize(value.size()) + key.size() + value.size() + 2;
    char* record = allocate(size);
    used_ += size;
    char* line = putLength(putLength(record, keyField), value.size());
    if (value.data() == key.data() + key.size() + 1 && *(value.data() - 1) == '=') {
        // A loaded line "key=value" without blanks around its '=': one copy.
        copyText(line, std::string_view(key.data(), key.size() + 1 + value.size()));
    } else {
        copyText(line, key);
        line[key.size()] = '=';
        copyText(line + key.size() + 1, value);
    }
    line[key.size() + 1 + value.size()] = '\n';
    return record;
}

void Arena::reserve(std::size_t size)
{
    // Only a hint: a size that a sparse or lying file makes huge is capped, and a block that
    // cannot be had leaves the records to the blocks they take as they come.
    size = std::min(size, kLargestReserve);
    if (size <= left_)
        return;
    std::unique_ptr<char[]> block(new (std::nothrow) char[size + kRecordReadSlack]);
    if (block)
        useBlock(std::move(block), size);
}

std::string_view Arena::addText(std::string_view text)
{
    char* copy = allocate(text.size());
    used_ += text.size();
    copyText(copy, text);
    return {copy, text.size()};
}

void Arena::addBlock(std::size_t size)
{
    nextBlock_ = std::min(std::max(nextBlock_ * 2, kFirstBlock), kLargestBlock);
    const std::size_t blockSize = std::max(size, nextBlock_);
    useBlock(std::unique_ptr<char[]>(new char[blockSize + kRecordReadSlack]), blockSize);
}

void Arena::useBlock(std::unique_ptr<char[]> block, std::size_t size)
{
    char* const start = block.get();
    if (!firstBlock_) {
        firstBlock_ = std::move(block);
    } else {
        laterBlocks_.reserve(laterBlocks_.size() + 1);
        laterBlocks_.push_back(std::move(block));
    }
    free_ = start;
    left_ = size;
}

char* Arena::allocate(std::size_t size)
{
    if (size > left_)
        addBlock(size);
    char* allocated = free_;
    free_ += size;
    left_ -= size;
    return allocated;
}

char* Arena::allocateAligned(std::size_t size)
{
    // A block starts aligned (operator new[]); only the bytes before the next boundary are lost.
    const std::size_t padding =
        (kAlignment - reinterpret_cast<std::uintptr_t>(free_) % kAlignment) % kAlignment;
    if (padding + size > left_) {
        addBlock(size);
        return allocateAligned(size);
    }
    free_ += padding;
    left_ -= padding;
    used_ += size;
    return allocate(size);
}

void Arena::swap(Arena& other) noexcept
{
    firstBlock_.swap(other.firstBlock_);
    laterBlocks_.swap(other.laterBlocks_);
    std::swap(free_, other.free_);
    std::swap(left_, other.left_);
    std::swap(nextBlock_, other.nextBlock_);
    std::swap(used_, other.used_);
    std::swap(dropped_, other.dropped_);
}

}  // namespace ORVAUtils
