// SPDX-License-Identifier: MIT
#include "conf_text.h"

#include <algorithm>
#include <utility>

namespace orvaconf {
namespace {

using ORVAUtils::LineKind;

// The line as the loader reads it: up to its first NUL byte.
ORVAUtils::ParsedLine parse(std::string_view line)
{
    return ORVAUtils::parseLine(line.substr(0, line.find('\0')));
}

std::string entryLine(std::string_view key, std::string_view value)
{
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append(1, '=').append(value);
    return line;
}

}  // namespace

ConfText::Line::Line(std::string line) : text(std::move(line))
{
    const ORVAUtils::ParsedLine parsed = parse(text);
    kind = parsed.kind;
    const std::string_view name = kind == LineKind::Header ? parsed.name : parsed.key;
    if (!name.empty())
        nameBegin = static_cast<std::size_t>(name.data() - text.data());
    nameSize = name.size();
}

ConfText::ConfText(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t feed = text.find('\n', begin);
        if (feed == std::string_view::npos) {
            lines_.emplace_back(std::string(text.substr(begin)));
            endsWithLineFeed_ = false;
            break;
        }
        lines_.emplace_back(std::string(text.substr(begin, feed - begin)));
        begin = feed + 1;
    }
}

std::size_t ConfText::firstUnreadableLine() const
{
    for (std::size_t index = 0; index < lines_.size(); ++index)
        if (lines_[index].kind == LineKind::Ignored)
            return index;
    return std::string::npos;
}

ConfText::Range ConfText::findSection(std::string_view section) const
{
    Range range{std::string::npos, lines_.size()};
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        if (!lines_[index].isHeader())
            continue;
        if (range.header != std::string::npos) {
            range.end = index;
            break;
        }
        if (lines_[index].name() == section)
            range.header = index;
    }
    return range;
}

void ConfText::appendLine(std::string line)
{
    lines_.emplace_back(std::move(line));
    endsWithLineFeed_ = true;
}

void ConfText::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    const Range range = findSection(section);
    if (range.header == std::string::npos) {
        appendLine("[" + std::string(section) + "]");
        appendLine(entryLine(key, value));
        return;
    }
    std::size_t lastEntry = range.header;
    for (std::size_t index = range.end; index-- > range.header + 1;) {
        if (!lines_[index].isEntry())
            continue;
        if (lines_[index].name() == key) {
            lines_[index] = Line(entryLine(key, value));
            return;
        }
        if (lastEntry == range.header)
            lastEntry = index;
    }
    if (lastEntry + 1 == lines_.size())
        endsWithLineFeed_ = true;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1),
                  Line(entryLine(key, value)));
}

void ConfText::createSection(std::string_view section)
{
    if (findSection(section).header == std::string::npos)
        appendLine("[" + std::string(section) + "]");
}

void ConfText::eraseLines(std::size_t first, std::size_t end)
{
    // The line that becomes the last one had its line feed.
    if (first < end && end == lines_.size())
        endsWithLineFeed_ = true;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                 lines_.begin() + static_cast<std::ptrdiff_t>(end));
}

template <typename Match>
void ConfText::eraseEntries(const Range& range, Match match)
{
    if (range.header == std::string::npos)
        return;
    const auto goes = [&match](const Line& line) {
        return line.isEntry() && match(line.name());
    };
    // Only when the last line itself goes does the new last line keep its line feed.
    if (range.end == lines_.size() && goes(lines_.back()))
        endsWithLineFeed_ = true;
    const auto end = lines_.begin() + static_cast<std::ptrdiff_t>(range.end);
    lines_.erase(
        std::remove_if(lines_.begin() + static_cast<std::ptrdiff_t>(range.header + 1), end, goes),
        end);
}

void ConfText::removeKey(std::string_view section, std::string_view key)
{
    eraseEntries(findSection(section), [key](std::string_view found) { return found == key; });
}

void ConfText::emptySection(std::string_view section)
{
    eraseEntries(findSection(section), [](std::string_view) { return true; });
}

void ConfText::removeSection(std::string_view section)
{
    const Range range = findSection(section);
    if (range.header == std::string::npos)
        return;
    eraseLines(range.header, range.end);
}

std::string ConfText::text() const
{
    std::size_t size = 0;
    for (const Line& line : lines_)
        size += line.text.size() + 1;
    std::string text;
    text.reserve(size);
    for (const Line& line : lines_)
        text.append(line.text).append(1, '\n');
    if (!endsWithLineFeed_ && !text.empty())
        text.pop_back();
    return text;
}

}  // namespace orvaconf
