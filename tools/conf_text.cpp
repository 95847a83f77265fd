// SPDX-License-Identifier: MIT
#include "conf_text.h"

#include "text_lines.h"

#include <utility>

namespace orvaconf {
namespace {

constexpr std::size_t kNoIndex = std::string::npos;

// Where the value of an entry line begins and ends in line.text: after the '=' and the
// blanks that follow it, and before the blanks and CR that the loader trims.
struct ValueSpan {
    std::size_t keyEnd;
    std::size_t begin;
    std::size_t end;
};

ValueSpan valueSpan(const TextLine& line)
{
    const std::string_view text = line.text;
    const std::string_view value = line.parsed.value;
    const auto offset = [text](std::string_view part) {
        return static_cast<std::size_t>(part.data() - text.data());
    };
    ValueSpan span{};
    span.keyEnd = offset(line.parsed.key) + line.parsed.key.size();
    if (!value.empty()) {
        span.begin = offset(value);
    } else {
        // The key holds no '=': the first one ends it.
        span.begin = text.find('=') + 1;
        while (span.begin < text.size() && (text[span.begin] == ' ' || text[span.begin] == '\t'))
            ++span.begin;
    }
    span.end = span.begin + value.size();
    return span;
}

// The entry's text from the end of its key to the start of its value: "=", " = ", "\t=".
std::string_view separatorOf(const TextLine& line)
{
    const ValueSpan span = valueSpan(line);
    return line.text.substr(span.keyEnd, span.begin - span.keyEnd);
}

}  // namespace

ConfText::ConfText(std::string_view text) : current_(text) {}

std::size_t ConfText::firstUnreadableLine() const
{
    std::size_t found = kNoIndex;
    forEachLine(current_, [&found](const TextLine& line) {
        if (line.isSkipped())
            found = line.number - 1;
        return found == kNoIndex;
    });
    return found;
}

std::string_view ConfText::line(std::size_t index) const
{
    std::string_view found;
    forEachLine(current_, [&](const TextLine& line) {
        if (line.number - 1 == index)
            found = line.text;
        return line.number - 1 < index;
    });
    return found;
}

ConfText::SectionPlan& ConfText::planFor(std::string_view section)
{
    applyPatches();
    const auto [found, added] = planIndex_.try_emplace(std::string(section), plans_.size());
    if (added) {
        plans_.emplace_back();
        plans_.back().name = section;
    }
    return plans_[found->second];
}

void ConfText::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    SectionPlan& plan = planFor(section);
    const auto [found, added] = plan.keyIndex.try_emplace(std::string(key), plan.keys.size());
    if (added)
        plan.keys.push_back({std::string(key), std::string(value)});
    else
        plan.keys[found->second].value = value;
}

void ConfText::createSection(std::string_view section)
{
    planFor(section);
}

void ConfText::applyAssignments()
{
    if (plans_.empty())
        return;
    // First pass: where each planned section and key is, and the file's style.
    std::string_view lineEnding = "\n";
    bool lineEndingFound = false;
    std::string_view fileSeparator = "=";
    bool entryFound = false;
    bool previousBlank = false;
    bool lastHeaderAfterBlank = false;
    const auto planAt = [this](const TextLine& line) -> SectionPlan* {
        const auto found = planIndex_.find(std::string(line.parsed.name));
        return found == planIndex_.end() ? nullptr : &plans_[found->second];
    };
    SectionPlan* section = nullptr;
    forEachLine(current_, [&](const TextLine& line) {
        if (!lineEndingFound && line.end > line.begin + line.text.size()) {
            lineEndingFound = true;
            if (!line.text.empty() && line.text.back() == '\r')
                lineEnding = "\r\n";
        }
        if (line.isHeader()) {
            section = planAt(line);
            if (section != nullptr)
                section->header = section->lastEntry = line.number;
            lastHeaderAfterBlank = previousBlank;
        } else if (line.isEntry()) {
            if (!entryFound)
                fileSeparator = separatorOf(line);
            entryFound = true;
            if (section != nullptr) {
                section->lastEntry = line.number;
                section->separator = separatorOf(line);
                const auto key = section->keyIndex.find(std::string(line.parsed.key));
                if (key != section->keyIndex.end())
                    section->keys[key->second].line = line.number;
            }
        }
        previousBlank = line.isBlank();
        return true;
    });

    // Lines inserted at the end of a text without final line feed end the last line first
    // (a CR LF text may have lost its last line feed only).
    const bool endsWithFeed = current_.empty() || current_.back() == '\n';
    const std::string_view lastLineEnd =
        !endsWithFeed && current_.back() == '\r' ? "\n" : lineEnding;
    const auto feedFirst = [&](std::size_t at, std::string lines) {
        return at == current_.size() && !endsWithFeed ? std::string(lastLineEnd) + lines : lines;
    };
    const auto newEntries = [&](const SectionPlan& plan, std::string& text) {
        const std::string_view separator = plan.separator.empty() ? fileSeparator : plan.separator;
        for (const KeyPlan& key : plan.keys)
            if (key.line == kNoLine)
                text.append(key.key).append(separator).append(key.value).append(lineEnding);
    };
    // Second pass: values replaced in place, new keys after their section's last entry.
    section = nullptr;
    forEachLine(current_, [&](const TextLine& line) {
        if (line.isHeader())
            section = planAt(line);
        if (section == nullptr)
            return true;
        if (line.isEntry()) {
            const auto key = section->keyIndex.find(std::string(line.parsed.key));
            if (key != section->keyIndex.end() && section->keys[key->second].line == line.number) {
                const ValueSpan span = valueSpan(line);
                patches_.push_back({line.begin + span.begin, line.begin + span.end,
                                    section->keys[key->second].value});
            }
        }
        if (line.number == section->lastEntry) {
            std::string text;
            newEntries(*section, text);
            if (!text.empty())
                patches_.push_back({line.end, line.end, feedFirst(line.end, std::move(text))});
        }
        return true;
    });
    // New sections at the end.
    std::string tail;
    bool lastBlank = current_.empty() || previousBlank;
    for (const SectionPlan& plan : plans_) {
        if (plan.header != kNoLine)
            continue;
        if (lastHeaderAfterBlank && !lastBlank)
            tail.append(lineEnding);
        tail.append("[").append(plan.name).append("]").append(lineEnding);
        newEntries(plan, tail);
        lastBlank = false;
    }
    if (!tail.empty())
        patches_.push_back(
            {current_.size(), current_.size(), feedFirst(current_.size(), std::move(tail))});
    plans_.clear();
    planIndex_.clear();
}

std::string ConfText::rendered() const
{
    std::size_t size = current_.size();
    for (const Patch& patch : patches_)
        size += patch.text.size() - (patch.end - patch.begin);
    std::string text;
    text.reserve(size);
    std::size_t at = 0;
    for (const Patch& patch : patches_) {
        text.append(current_.substr(at, patch.begin - at)).append(patch.text);
        at = patch.end;
    }
    text.append(current_.substr(at));
    return text;
}

void ConfText::applyPatches()
{
    if (patches_.empty())
        return;
    edited_ = rendered();
    current_ = edited_;
    patches_.clear();
}

template <typename Match>
void ConfText::removeLines(std::string_view section, bool withHeader, Match match)
{
    applyAssignments();
    applyPatches();
    bool inSection = false;
    bool done = false;
    const auto remove = [this](const TextLine& line) {
        if (!patches_.empty() && patches_.back().end == line.begin)
            patches_.back().end = line.end;
        else
            patches_.push_back({line.begin, line.end, {}});
    };
    forEachLine(current_, [&](const TextLine& line) {
        if (line.isHeader()) {
            done = done || inSection;
            inSection = !done && line.parsed.name == section;
            if (inSection && withHeader)
                remove(line);
        } else if (inSection && (withHeader || (line.isEntry() && match(line.parsed.key)))) {
            remove(line);
        }
        return !done;
    });
}

void ConfText::removeKey(std::string_view section, std::string_view key)
{
    removeLines(section, false, [key](std::string_view found) { return found == key; });
}

void ConfText::emptySection(std::string_view section)
{
    removeLines(section, false, [](std::string_view) { return true; });
}

void ConfText::removeSection(std::string_view section)
{
    removeLines(section, true, [](std::string_view) { return false; });
}

std::string ConfText::text()
{
    applyAssignments();
    return rendered();
}

}  // namespace orvaconf
