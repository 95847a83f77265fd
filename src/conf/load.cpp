// SPDX-License-Identifier: MIT
// Loading the store from a file, and the line steps it is made of.
//
// loadFromFile reads the file in blocks and parses each line in place into a fresh table,
// which replaces the store only once the whole file has been read: a file that cannot be
// opened or read leaves the store as it was, one that does not parse leaves it empty.
#include "conf/format.h"
#include "conf/line_reader.h"
#include "conf/load_text.h"
#include "conf/prefix_sort.h"
#include "conf/table.h"
#include "text/printable.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ORVAUtils {

namespace {

// Fills a section table line by line and remembers the first line that fails the load.
// A section's entries are gathered in file order and become its key table when the section
// ends: repeated sections are an error, so its lines are all together. The sections
// themselves are gathered in file order too, and stay so; at the end one array of (name
// prefix, place) is sorted once, and its places become the table's order of the sections.
class TableBuilder {
public:
    // sizeHint: the file's size, or 0 where it is not known.
    TableBuilder(SectionTable& table, std::size_t sizeHint) : table_(table)
    {
        table_.reserveLoad(sizeHint);
    }

    // False once a line has failed the load; later lines are then not applied.
    bool apply(const Line& line)
    {
        const ParsedLine parsed = parseTrimmed(line.trimmed, line.equals);
        if (parsed.kind == LineKind::kHeader) {
            openSection(parsed.name);
            return true;
        }
        if (parsed.kind == LineKind::kEntry)
            return storeEntry(parsed.key, parsed.value);
        return true;
    }

    // Makes room for the sections and one section's entries of a text of lines lines and
    // bytes bytes, or of its first lines in a large one, which then grows as it must.
    void expectLines(std::size_t lines, std::size_t bytes)
    {
        sections_.reserve(lines);
        pending_.reserve(lines);
        // The record of a short entry is at most its line and two bytes: room to lay out
        // again the records of a section of these lines, taken once instead of grown
        // section by section (a section of long entries grows it as it must).
        scratch_.records.reserve(bytes + 2 * lines + kRecordReadSlack);
    }

    // Puts the sections into the table, in order; call once after the last line. False when
    // a header repeats an earlier one's name.
    bool finish()
    {
        finishSection();
        std::vector<Place> order = sortedPlaces();
        // The load fails at the first header, in file order, that repeats a name.
        const Place* firstRepeat = nullptr;
        for (std::size_t i = 1; i < order.size(); ++i) {
            const Place& repeat = order[i];
            if (repeat.prefix == order[i - 1].prefix &&
                sections_[repeat.at].name == sections_[order[i - 1].at].name &&
                (firstRepeat == nullptr || repeat.at < firstRepeat->at))
                firstRepeat = &repeat;
        }
        if (firstRepeat != nullptr) {
            duplicated_ = true;
            duplicatedName_ = sections_[firstRepeat->at].name;
            return false;
        }
        std::vector<std::size_t> places(order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            places[i] = order[i].at;
        std::vector<Place>().swap(order);
        table_.takeLoadedSections(sections_, places);
        return true;
    }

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
    // A section's place in the file, with its name's prefix for sorting.
    struct Place {
        std::uint64_t prefix;
        std::size_t at;  // in sections_
    };

    // Whether a comes before b: by name, and by place in the file among equal names.
    bool placeBefore(const Place& a, const Place& b) const
    {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        const int names = sections_[a.at].name.compare(sections_[b.at].name);
        return names != 0 ? names < 0 : a.at < b.at;
    }

    // Every section's place, in placeBefore's order.
    std::vector<Place> sortedPlaces() const
    {
        std::vector<Place> order(sections_.size());
        for (std::size_t at = 0; at < sections_.size(); ++at)
            order[at] = {keyPrefix(sections_[at].name), at};
        const auto before = [this](const Place& a, const Place& b) {
            return placeBefore(a, b);
        };
        radixSortByPrefix(order.data(), order.data() + order.size(),
                          [&before](Place* first, Place* last) { std::sort(first, last, before); });
        return order;
    }

    void openSection(std::string_view name)
    {
        finishSection();
        sections_.push_back(Section{table_.addLoadedName(name), KeyTable()});
        open_ = true;
    }

    bool storeEntry(std::string_view key, std::string_view value)
    {
        if (!open_)
            return false;  // an entry before the first header
        // The grammar's own split: the line "key=value" reads back as this entry.
        pending_.push_back({keyPrefix(key), table_.addLoadedRecord(key, value)});
        return true;
    }

    void finishSection()
    {
        if (open_)
            table_.assignLoadedEntries(sections_.back().keys, pending_, scratch_);
    }

    SectionTable& table_;
    std::vector<Section> sections_;  // in file order
    bool open_ = false;              // false until the first header
    std::vector<Entry> pending_;     // the current section's entries, in file order
    SortScratch scratch_;            // room for sorting them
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
    TableBuilder builder(loaded, reader.sizeHint());
    bool parsed = true;
    Line line{};
    bool more = reader.next(line);
    // The first block's lines size the builder's arrays: a small file is one block.
    builder.expectLines(reader.blockLines() + 1, reader.blockBytes());
    // After a failing line the rest is still read: a read error anywhere takes precedence.
    for (; more; more = reader.next(line))
        parsed = parsed && builder.apply(line);
    if (reader.failed())
        return 0;
    if (!parsed || !builder.finish()) {
        builder.reportFailure();
        SectionTable().swap(table);
        return 0;
    }
    table.swap(loaded);
    return 1;
}

}  // namespace

int loadFromText(ConfParser& store, std::string_view text)
{
    LineReader reader(text);
    return loadLines(reader, *store.table_);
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
