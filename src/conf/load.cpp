// SPDX-License-Identifier: MIT
// Loading the store from a file, and the line steps it is made of.
//
// loadFromFile reads the file in blocks and parses each line in place into a fresh table,
// which replaces the store only once the whole file has been read: a file that cannot be
// opened or read leaves the store as it was, one that does not parse leaves it empty.
#include "conf/format.h"
#include "conf/line_reader.h"
#include "conf/load_text.h"
#include "conf/table.h"
#include "text/printable.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace ORVAUtils {

namespace {

// Fills a section table line by line and remembers the first line that fails the load.
// A section's entries are gathered in file order and become its key table when the section
// ends: repeated sections are an error, so its lines are all together.
class TableBuilder {
public:
    explicit TableBuilder(SectionTable& table) : table_(table) {}

    // False once a line has failed the load; later lines are then not applied.
    bool apply(const Line& line)
    {
        const ParsedLine parsed = parseTrimmed(line.trimmed, line.equals);
        if (parsed.kind == LineKind::Header)
            return openSection(parsed.name);
        if (parsed.kind == LineKind::Entry)
            return storeEntry(parsed.key, parsed.value);
        return true;
    }

    // Builds the last section's key table; call once after the last line.
    void finish() { finishSection(); }

    // Writes the message for the line that failed the load.
    void reportFailure() const
    {
        if (duplicated_)
            std::fprintf(stderr, "%s: section name %s duplicated\n", "loadFromFile",
                         printable(duplicatedName_, Quotes::kKeep).c_str());
        else
            std::fprintf(stderr, "%s: current section name is empty\n", "loadFromFile");
    }

private:
    bool openSection(std::string_view name)
    {
        finishSection();
        bool created = false;
        current_ = &table_.findOrCreateSection(name, created);
        if (!created) {
            duplicated_ = true;
            duplicatedName_.assign(name);
            return false;
        }
        return true;
    }

    bool storeEntry(std::string_view key, std::string_view value)
    {
        if (current_ == nullptr)
            return false;  // an entry before the first header
        // The grammar's own split: the line "key=value" reads back as this entry.
        pending_.push_back({keyPrefix(key), table_.addLoadedRecord(key, value)});
        return true;
    }

    void finishSection()
    {
        if (current_ != nullptr)
            table_.assignLoadedEntries(*current_, pending_, scratch_);
    }

    SectionTable& table_;
    KeyTable* current_ = nullptr;  // until the first header
    std::vector<Entry> pending_;   // the current section's entries, in file order
    std::vector<Entry> scratch_;   // room for sorting them
    bool duplicated_ = false;
    std::string duplicatedName_;
};

// Parses every line of reader into a fresh table that then replaces table: 1; 0 with table
// unchanged when reader cannot be read, or emptied when a line fails the load.
int loadLines(LineReader& reader, SectionTable& table)
{
    if (!reader.isOpen())
        return 0;
    SectionTable loaded;
    TableBuilder builder(loaded);
    bool parsed = true;
    Line line{};
    // After a failing line the rest is still read: a read error anywhere takes precedence.
    while (reader.next(line))
        parsed = parsed && builder.apply(line);
    if (reader.failed())
        return 0;
    if (!parsed) {
        builder.reportFailure();
        SectionTable().swap(table);
        return 0;
    }
    builder.finish();
    table.swap(loaded);
    return 1;
}

}  // namespace

int loadFromText(ConfParser& store, std::string_view text)
{
    LineReader reader(text);
    return loadLines(reader, *store.table_);
}

ConfParser::ConfParser(const char* path) : table_(std::make_unique<SectionTable>())
{
    if (loadFromFile(path) == 0)
        std::fprintf(stderr, "Failed to parse %s\n", path != nullptr ? path : "(null)");
}

int ConfParser::loadFromFile(const char* path)
{
    LineReader reader(path);
    return loadLines(reader, *table_);
}

int ConfParser::loadFile(const char* path, std::vector<std::string>& lines)
{
    LineReader reader(path);
    if (!reader.isOpen())
        return 0;
    const std::size_t before = lines.size();
    Line line{};
    try {
        while (reader.next(line))
            lines.emplace_back(line.text);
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

// NOLINTNEXTLINE(performance-unnecessary-value-param): by value in the public API
std::string ConfParser::matchSection(std::string line)
{
    return std::string(headerName(line));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): by value in the public API
int ConfParser::matchKeyValue(std::string line, std::string& key, std::string& value)
{
    std::string_view foundKey;
    std::string_view foundValue;
    if (!splitEntry(line, foundKey, foundValue))
        return 0;
    key.assign(foundKey);
    value.assign(foundValue);
    return 1;
}

}  // namespace ORVAUtils
