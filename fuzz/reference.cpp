// SPDX-License-Identifier: MIT
#include "reference.h"

#include <climits>
#include <cstdlib>

namespace fuzz::reference {

namespace {

// This byte set decides what trim strips and so what classify and splitEntry see; a vertical tab
// or form feed is not in it and stays part of the text.
bool isTrimByte(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

bool holdsLineFeedOrNul(const std::string& text)
{
    return text.find('\n') != std::string::npos || text.find('\0') != std::string::npos;
}

// A name in a load message: bytes outside printable ASCII as \xHH, all others as they are.
std::string shownName(const std::string& name)
{
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char byte : name) {
        // Plain char may be signed, so without the cast a byte such as 0xe9 could turn negative
        // and index kHex out of range; as 233 it is written \xe9.
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7f)
            shown += byte;
        else
            shown += {'\\', 'x', kHex[code >> 4], kHex[code & 15]};
    }
    return shown;
}

// Clearing the piece lets the caller go on filling the same string; leading, trailing and adjacent
// delimiters add nothing.
void appendUnlessEmpty(std::vector<std::string>& pieces, std::string& piece)
{
    if (!piece.empty())
        pieces.push_back(piece);
    piece.clear();
}

}  // namespace

std::string trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimByte(text[begin]))
        ++begin;
    while (end > begin && isTrimByte(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> explode(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    // An empty delimiter would match at every position and advance by zero, so the loop below
    // would never end.
    if (delimiter.empty()) {
        if (!text.empty())
            pieces.push_back(text);
        return pieces;
    }
    std::string piece;
    std::size_t at = 0;
    while (at < text.size()) {
        // Matches are taken from the left without overlap: "a:::b" split at "::" gives "a" and
        // ":b".
        if (text.compare(at, delimiter.size(), delimiter) == 0) {
            appendUnlessEmpty(pieces, piece);
            at += delimiter.size();
        } else {
            piece += text[at++];
        }
    }
    appendUnlessEmpty(pieces, piece);
    return pieces;
}

std::vector<std::string> options(const std::string& value, const std::string& delimiters)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char byte : value) {
        if (delimiters.find(byte) != std::string::npos)
            appendUnlessEmpty(pieces, piece);
        else
            piece += byte;
    }
    appendUnlessEmpty(pieces, piece);
    return pieces;
}

int toInt(const std::string& value)
{
    // On overflow strtol returns LONG_MAX or LONG_MIN, so the clamps below still hold where long
    // is wider than int. "42abc" gives 42 and "abc" gives 0.
    const long number = std::strtol(value.c_str(), nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

std::vector<std::string> fileLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t newline = content.find('\n', start);
        // A last line without a line feed runs to the end of the content.
        const std::size_t end = newline == std::string::npos ? content.size() : newline + 1;
        const std::string line = content.substr(start, end - start);
        lines.push_back(line.substr(0, line.find('\0')));
        start = end;
    }
    return lines;
}

std::string sectionName(const std::string& line)
{
    // Requiring three bytes rejects "[]", which leaves the empty string free to mean "no header".
    if (line.size() < 3 || line.front() != '[' || line.back() != ']')
        return std::string();
    return line.substr(1, line.size() - 2);
}

bool splitEntry(const std::string& line, std::string& key, std::string& value)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    // The outputs are set only after both checks, so a failed split leaves them as they were.
    const std::string trimmedKey = trim(line.substr(0, equals));
    if (trimmedKey.empty())
        return false;
    key = trimmedKey;
    value = trim(line.substr(equals + 1));
    return true;
}

Line classify(const std::string& rawLine)
{
    Line line;
    const std::string trimmed = trim(rawLine);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';')
        return line;
    // The header test comes first, so "[a=b]" is a section named "a=b", while "[]=x" falls through
    // to an entry with key "[]".
    line.name = sectionName(trimmed);
    if (!line.name.empty())
        line.kind = Line::Kind::Header;
    else if (splitEntry(trimmed, line.name, line.value))
        line.kind = Line::Kind::Entry;
    return line;
}

Loaded load(const std::string& content)
{
    Loaded loaded;
    std::string current;
    for (const std::string& rawLine : fileLines(content)) {
        const Line line = classify(rawLine);
        if (line.kind == Line::Kind::Header) {
            // The check must precede the insertion below; a repeated name fails even if its first
            // section had no entries.
            if (loaded.store.count(line.name) != 0) {
                loaded.message =
                    "loadFromFile: section name " + shownName(line.name) + " duplicated\n";
                break;
            }
            current = line.name;
            // Indexing creates the section, so a header without entries still appears in the
            // store.
            loaded.store[current];
        } else if (line.kind == Line::Kind::Entry) {
            // A header never has an empty name, so an empty current means that none has been seen
            // yet.
            if (current.empty()) {
                loaded.message = "loadFromFile: current section name is empty\n";
                break;
            }
            loaded.store[current][line.name] = line.value;
        }
    }
    // The message doubles as the failure flag; sections read before the bad line are dropped too.
    if (!loaded.message.empty()) {
        loaded.result = 0;
        loaded.store.clear();
    }
    return loaded;
}

std::string text(const Store& store)
{
    std::string written;
    for (const auto& [section, entries] : store) {
        written += "[" + section + "]\n";
        for (const auto& [key, value] : entries)
            written += key + "=" + value + "\n";
    }
    return written;
}

bool saveable(const Store& store)
{
    for (const auto& [section, entries] : store) {
        // classify sees a single line and would not notice an inner line feed, so this test is
        // needed besides the one below.
        if (section.empty() || holdsLineFeedOrNul(section))
            return false;
        const Line header = classify("[" + section + "]");
        if (header.kind != Line::Kind::Header || header.name != section)
            return false;
        for (const auto& [key, value] : entries) {
            if (holdsLineFeedOrNul(key) || holdsLineFeedOrNul(value))
                return false;
            const Line entry = classify(key + "=" + value);
            // Key "a=b" reads back as "a", "#a" is ignored, and "[a" with value "b]" becomes a
            // header. The value is not compared, since blanks around it may be lost.
            if (entry.kind != Line::Kind::Entry || entry.name != key)
                return false;
        }
    }
    return true;
}

// The store is taken by value, so the caller's copy keeps its blanks. Keys need no trimming
// because saveable refuses those that trimming would change.
Store withTrimmedValues(Store store)
{
    for (auto& [section, entries] : store)
        for (auto& [key, value] : entries)
            value = trim(value);
    return store;
}

}  // namespace fuzz::reference
