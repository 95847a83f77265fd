// Loading the store from a file, and the line steps it is made of.
//
// loadFromFile reads the file in blocks and parses each line in place into a fresh table,
// which replaces the store only once the whole file has been read: a file that cannot be
// opened or read leaves the store as it was, one that does not parse leaves it empty.
#include "conf/format.h"
#include "conf/line_reader.h"
#include "conf/table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <tuple>
#include <utility>

namespace ORVAUtils {

namespace {

// Entries gathered before they go into their key table. 64 covers a typical section and keeps
// the scratch space (part of the loader's stack frame) under 5 KiB.
constexpr std::size_t kBatchSize = 64;
static_assert(kBatchSize <= 256, "batch positions are sorted as bytes");

// Fills a section table line by line and remembers the first line that fails the load.
//
// Entries of a section are gathered into a small batch and put into the key table in key
// order: appending sorted keys at the end of a map needs no walk down the tree, where keys in
// file order would each take one.
class TableBuilder {
public:
    explicit TableBuilder(SectionMap& sections) : sections_(sections), current_(sections.end()) {}

    // False once a line has failed the load; later lines are then not applied.
    bool apply(std::string_view line)
    {
        const ParsedLine parsed = ParseLine(line);
        if (parsed.kind == LineKind::Header)
            return openSection(parsed.name);
        if (parsed.kind == LineKind::Entry)
            return storeEntry(parsed.key, parsed.value);
        return true;
    }

    // Puts the entries still gathered into the table; call once after the last line.
    void finish() { flushBatch(); }

    // Writes the message for the line that failed the load.
    void reportFailure() const
    {
        if (duplicated_)
            std::fprintf(stderr, "%s: section name %s duplicated\n", "loadFromFile",
                         duplicatedName_.c_str());
        else
            std::fprintf(stderr, "%s: current section name is empty\n", "loadFromFile");
    }

private:
    // An entry waiting in the batch. prefix holds the key's first eight bytes, big-endian and
    // zero-padded, so that most comparisons while sorting are one integer comparison.
    struct Pending {
        std::uint64_t prefix = 0;
        std::string key;
        std::string value;

        void assign(std::string_view newKey, std::string_view newValue)
        {
            prefix = 0;
            for (std::size_t i = 0; i < 8; ++i) {
                const auto byte = i < newKey.size() ? static_cast<unsigned char>(newKey[i]) : 0u;
                prefix = prefix << 8 | byte;
            }
            // Fresh strings, not assign(): growing an emptied string rounds its capacity up
            // to twice the inline size, and the table would keep that slack.
            key = std::string(newKey);
            value = std::string(newValue);
        }
        bool sameKey(const Pending& other) const { return prefix == other.prefix && key == other.key; }
    };

    bool openSection(std::string_view name)
    {
        flushBatch();
        const auto position = sections_.lower_bound(name);
        if (position != sections_.end() && position->first == name) {
            duplicated_ = true;
            duplicatedName_.assign(name);
            return false;
        }
        current_ = sections_.emplace_hint(position, std::piecewise_construct,
                                          std::forward_as_tuple(name), std::forward_as_tuple());
        return true;
    }

    bool storeEntry(std::string_view key, std::string_view value)
    {
        if (current_ == sections_.end())
            return false;  // an entry before the first header
        if (batchSize_ == kBatchSize)
            flushBatch();
        batch_[batchSize_++].assign(key, value);
        return true;
    }

    void flushBatch()
    {
        std::array<std::uint8_t, kBatchSize> order;
        for (std::size_t i = 0; i < batchSize_; ++i)
            order[i] = static_cast<std::uint8_t>(i);
        // By key, and equal keys in file order, so that the last of them is the one kept.
        std::sort(order.begin(), order.begin() + batchSize_, [this](std::uint8_t a, std::uint8_t b) {
            const Pending& left = batch_[a];
            const Pending& right = batch_[b];
            if (left.prefix != right.prefix)
                return left.prefix < right.prefix;
            const int compared = left.key.compare(right.key);
            return compared < 0 || (compared == 0 && a < b);
        });
        KeyTable& keys = current_->second;
        const bool sectionWasEmpty = keys.empty();  // then every key goes at the end
        for (std::size_t i = 0; i < batchSize_; ++i) {
            Pending& entry = batch_[order[i]];
            if (i + 1 < batchSize_ && batch_[order[i + 1]].sameKey(entry))
                continue;  // a later line with the same key wins
            if (sectionWasEmpty)
                keys.emplace_hint(keys.end(), std::move(entry.key), std::move(entry.value));
            else
                storeInto(keys, entry);
        }
        batchSize_ = 0;
    }

    // Moves entry into keys, replacing the value of an equal key.
    static void storeInto(KeyTable& keys, Pending& entry)
    {
        auto position = keys.end();
        if (!(std::prev(position)->first < entry.key)) {
            position = keys.lower_bound(entry.key);
            if (position != keys.end() && position->first == entry.key) {
                position->second = std::move(entry.value);
                return;
            }
        }
        keys.emplace_hint(position, std::move(entry.key), std::move(entry.value));
    }

    SectionMap& sections_;
    SectionMap::iterator current_;  // end() until the first header
    std::array<Pending, kBatchSize> batch_;
    std::size_t batchSize_ = 0;
    bool duplicated_ = false;
    std::string duplicatedName_;
};

}  // namespace

ConfParser::ConfParser(const char* path) : table_(std::make_unique<SectionTable>())
{
    if (loadFromFile(path) == 0)
        std::fprintf(stderr, "Failed to parse %s\n", path != nullptr ? path : "(null)");
}

int ConfParser::loadFromFile(const char* path)
{
    LineReader reader(path);
    if (!reader.isOpen())
        return 0;
    SectionMap loaded;
    TableBuilder builder(loaded);
    bool parsed = true;
    std::string_view line;
    // After a failing line the rest is still read: a read error anywhere takes precedence.
    while (reader.next(line))
        parsed = parsed && builder.apply(line);
    if (reader.failed())
        return 0;
    if (!parsed) {
        builder.reportFailure();
        table_->sections.clear();
        return 0;
    }
    builder.finish();
    table_->sections.swap(loaded);
    return 1;
}

int ConfParser::loadFile(const char* path, std::vector<std::string>& lines)
{
    LineReader reader(path);
    if (!reader.isOpen())
        return 0;
    const std::size_t before = lines.size();
    std::string_view line;
    try {
        while (reader.next(line))
            lines.emplace_back(line);
    } catch (...) {
        lines.resize(before);
        throw;
    }
    if (reader.failed()) {
        lines.resize(before);
        return 0;
    }
    return 1;
}

std::string ConfParser::matchSection(std::string line)
{
    return std::string(HeaderName(line));
}

int ConfParser::matchKeyValue(std::string line, std::string& key, std::string& value)
{
    std::string_view foundKey;
    std::string_view foundValue;
    if (!SplitEntry(line, foundKey, foundValue))
        return 0;
    key.assign(foundKey);
    value.assign(foundValue);
    return 1;
}

}  // namespace ORVAUtils
