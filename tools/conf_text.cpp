// SPDX-License-Identifier: MIT
#include "conf_text.h"

#include "text_lines.h"

#include <algorithm>
#include <utility>

namespace orvaconf {
namespace {

constexpr std::size_t kNoIndex = std::string::npos;
// The load factor of the plan's key index, which every entry line of its section looks up.
constexpr float kIndexLoad = 0.25F;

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
    if (!plans_.empty() && plans_.back().name == section)  // the common case: one section
        return plans_.back();
    const auto found = planIndex_.find(section);
    if (found != planIndex_.end())
        return plans_[found->second];
    SectionPlan& plan = plans_.emplace_back();
    plan.name = section;
    // Most lines looked up are not in the plan: short chains make those misses cheap.
    plan.keyIndex.max_load_factor(kIndexLoad);
    planIndex_.emplace(plan.name, plans_.size() - 1);
    return plan;
}

void ConfText::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    SectionPlan& plan = planFor(section);
    const auto found = plan.keyIndex.find(key);
    if (found != plan.keyIndex.end()) {
        plan.keys[found->second].value = value;
        return;
    }
    plan.keys.push_back({std::string(key), std::string(value)});
    plan.keyIndex.emplace(plan.keys.back().key, plan.keys.size() - 1);
}

void ConfText::createSection(std::string_view section)
{
    planFor(section);
}

void ConfText::applyAssignments()
{
    if (plans_.empty())
        return;
    // One pass: where each planned section and key is, and the file's style.
    std::string_view lineEnding = "\n";
    bool lineEndingFound = false;
    std::string_view fileSeparator = "=";
    bool entryFound = false;
    bool previousBlank = false;
    bool lastHeaderAfterBlank = false;
    SectionPlan* section = nullptr;
    forEachLine(current_, [&](const TextLine& line) {
        if (!lineEndingFound && line.end > line.begin + line.text.size()) {
            lineEndingFound = true;
            if (!line.text.empty() && line.text.back() == '\r')
                lineEnding = "\r\n";
        }
        if (line.isHeader()) {
            const auto found = planIndex_.find(line.parsed.name);
            section = found == planIndex_.end() ? nullptr : &plans_[found->second];
            if (section != nullptr) {
                section->header = section->lastEntry = line.number;
                section->lastEntryEnd = line.end;
            }
            lastHeaderAfterBlank = previousBlank;
        } else if (line.isEntry()) {
            if (!entryFound)
                fileSeparator = separatorOf(line);
            entryFound = true;
            if (section != nullptr) {
                section->lastEntry = line.number;
                section->lastEntryEnd = line.end;
                section->separator = separatorOf(line);
                const auto key = section->keyIndex.find(line.parsed.key);
                if (key != section->keyIndex.end()) {
                    KeyPlan& plan = section->keys[key->second];
                    const ValueSpan span = valueSpan(line);
                    plan.line = line.number;
                    plan.valueBegin = line.begin + span.begin;
                    plan.valueEnd = line.begin + span.end;
                }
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
    const auto insert = [&](std::size_t at, std::string&& lines) {
        if (at == current_.size() && !endsWithFeed)
            lines.insert(0, lastLineEnd);
        patches_.push_back({at, at, std::move(lines)});
    };
    const auto newEntries = [&](const SectionPlan& plan, std::string& text) {
        const std::string_view separator = plan.separator.empty() ? fileSeparator : plan.separator;
        for (const KeyPlan& key : plan.keys)
            if (key.line == kNoLine)
                text.append(key.key).append(separator).append(key.value).append(lineEnding);
    };
    // Values replaced in place, new keys after their section's last entry, new sections at
    // the end.
    std::string tail;
    bool lastBlank = current_.empty() || previousBlank;
    for (SectionPlan& plan : plans_) {
        if (plan.header == kNoLine) {
            if (lastHeaderAfterBlank && !lastBlank)
                tail.append(lineEnding);
            tail.append("[").append(plan.name).append("]").append(lineEnding);
            newEntries(plan, tail);
            lastBlank = false;
            continue;
        }
        for (KeyPlan& key : plan.keys)
            if (key.line != kNoLine)
                patches_.push_back({key.valueBegin, key.valueEnd, std::move(key.value)});
        std::string entries;
        newEntries(plan, entries);
        if (!entries.empty())
            insert(plan.lastEntryEnd, std::move(entries));
    }
    if (!tail.empty())
        insert(current_.size(), std::move(tail));
    // In text order; at one offset (the end of the text) a section's new keys stay before
    // the new sections.
    std::stable_sort(patches_.begin(), patches_.end(), [](const Patch& left, const Patch& right) {
        return left.begin < right.begin;
    });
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
