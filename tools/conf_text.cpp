// SPDX-License-Identifier: MIT
#include "conf_text.h"

#include "text_lines.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace orvaconf {
namespace {

constexpr std::size_t kNoIndex = std::string::npos;
// The load factor of the plan's key index, which every entry line of its section looks up.
constexpr float kIndexLoad = 0.25F;

// Where the value of an entry begins and ends in text, whose parse entry is: after the '=' and
// the blanks that follow it, and before the blanks and CR that the loader trims.
struct ValueSpan {
    std::size_t keyEnd;
    std::size_t begin;
    std::size_t end;
};

ValueSpan valueSpan(std::string_view text, const ORVAUtils::ParsedLine& entry)
{
    const auto offset = [text](std::string_view part) {
        return static_cast<std::size_t>(part.data() - text.data());
    };
    ValueSpan span{};
    span.keyEnd = offset(entry.key) + entry.key.size();
    if (!entry.value.empty()) {
        span.begin = offset(entry.value);
    } else {
        // The key holds no '=': the first one ends it.
        span.begin = text.find('=') + 1;
        while (span.begin < text.size() && (text[span.begin] == ' ' || text[span.begin] == '\t'))
            ++span.begin;
    }
    span.end = span.begin + entry.value.size();
    return span;
}

// The entry's text from the end of its key to the start of its value: "=", " = ", "\t=".
std::string_view separatorOf(std::string_view text, const ORVAUtils::ParsedLine& entry)
{
    const ValueSpan span = valueSpan(text, entry);
    return text.substr(span.keyEnd, span.begin - span.keyEnd);
}

// A comment line that holds an entry once its comment mark and the blanks after that are
// taken away ("# key = 1", ";key="), as the loader would read that rest of it.
struct CommentedEntry {
    std::size_t mark = 0;   // where the comment mark is in the line
    std::size_t entry = 0;  // where the entry begins
    ORVAUtils::ParsedLine parsed;
};

std::optional<CommentedEntry> commentedEntry(const TextLine& line)
{
    if (line.parsed.kind != ORVAUtils::LineKind::kComment || line.isBlank())
        return std::nullopt;
    const std::string_view text = line.loaded();
    CommentedEntry found;
    found.mark = text.find_first_not_of(" \t\r");  // '#' or ';', as the line is a comment
    found.entry = text.find_first_not_of(" \t", found.mark + 1);
    if (found.entry == std::string_view::npos)
        return std::nullopt;
    found.parsed = ORVAUtils::parseLine(text.substr(found.entry));
    if (found.parsed.kind != ORVAUtils::LineKind::kEntry)
        return std::nullopt;
    return found;
}

}  // namespace

ConfText::ConfText(std::string_view text, bool uncomment) : current_(text), uncomment_(uncomment) {}

std::size_t ConfText::firstUnreadableLine() const
{
    std::size_t found = kNoIndex;
    forEachLine(current_, [&found](const TextLine& line) {
        if (line.isSkipped())
            found = line.index();
        return found == kNoIndex;
    });
    return found;
}

std::string_view ConfText::line(std::size_t index) const
{
    std::string_view found;
    forEachLine(current_, [&](const TextLine& line) {
        if (line.index() == index)
            found = line.text;
        return line.index() < index;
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

ConfText::KeyPlan* ConfText::SectionPlan::find(std::string_view key)
{
    const auto entry = keyIndex.find(key);
    return entry == keyIndex.end() ? nullptr : &keys[entry->second];
}

void ConfText::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    SectionPlan& plan = planFor(section);
    if (KeyPlan* planned = plan.find(key)) {
        planned->value = value;
        return;
    }
    plan.keys.push_back({std::string(key), std::string(value)});
    plan.keyIndex.emplace(plan.keys.back().key, plan.keys.size() - 1);
}

void ConfText::createSection(std::string_view section)
{
    planFor(section);
}

// What new lines take from the file: its line ending (its first line's), its first entry's
// spacing around '=', and whether a blank line sets off its last header and ends it.
struct ConfText::FileStyle {
    std::string_view lineEnding = "\n";
    bool lineEndingFound = false;
    std::string_view separator = "=";
    bool entryFound = false;
    bool lastBlank = false;
    bool lastHeaderAfterBlank = false;

    void note(const TextLine& line)
    {
        if (!lineEndingFound && line.end > line.begin + line.text.size()) {
            lineEndingFound = true;
            if (!line.text.empty() && line.text.back() == '\r')
                lineEnding = "\r\n";
        }
        if (line.isHeader()) {
            lastHeaderAfterBlank = lastBlank;
        } else if (line.isEntry() && !entryFound) {
            separator = separatorOf(line.text, line.parsed);
            entryFound = true;
        }
        lastBlank = line.isBlank();
    }
};

void ConfText::locate(const TextLine& line, SectionPlan*& section)
{
    if (line.isHeader()) {
        const auto found = planIndex_.find(line.parsed.name);
        section = found == planIndex_.end() ? nullptr : &plans_[found->second];
        if (section != nullptr) {
            section->found = true;
            section->lastEntryEnd = line.end;
        }
        return;
    }
    if (section == nullptr)
        return;
    if (line.isEntry()) {
        section->lastEntryEnd = line.end;
        section->separator = separatorOf(line.text, line.parsed);
        if (KeyPlan* key = section->find(line.parsed.key)) {
            const ValueSpan span = valueSpan(line.text, line.parsed);
            key->found = true;
            key->commented = false;  // an entry line of the key is what a set rewrites
            key->valueBegin = line.begin + span.begin;
            key->valueEnd = line.begin + span.end;
        }
        return;
    }
    if (!uncomment_)
        return;
    const std::optional<CommentedEntry> commented = commentedEntry(line);
    KeyPlan* key = commented ? section->find(commented->parsed.key) : nullptr;
    if (key == nullptr || key->found || key->commented)
        return;  // the first such line is taken, and only where the key has no entry line
    const std::size_t entryBegin = line.begin + commented->entry;
    const std::string_view entry = line.loaded().substr(commented->entry);
    const ValueSpan span = valueSpan(entry, commented->parsed);
    key->commented = true;
    // The line becomes the section's last entry so far: new keys follow it, in its spacing.
    section->lastEntryEnd = line.end;
    section->separator = separatorOf(entry, commented->parsed);
    key->markBegin = line.begin + commented->mark;
    key->markEnd = entryBegin;
    key->valueBegin = entryBegin + span.begin;
    key->valueEnd = entryBegin + span.end;
}

void ConfText::applyAssignments()
{
    if (plans_.empty())
        return;
    FileStyle style;
    SectionPlan* section = nullptr;
    forEachLine(current_, [&](const TextLine& line) {
        style.note(line);
        locate(line, section);
        return true;
    });
    buildPatches(style);
    // In text order; at one offset (the end of the text) a section's new keys stay before
    // the new sections.
    std::stable_sort(patches_.begin(), patches_.end(), [](const Patch& left, const Patch& right) {
        return left.begin < right.begin;
    });
    plans_.clear();
    planIndex_.clear();
}

void ConfText::buildPatches(const FileStyle& style)
{
    // Lines inserted at the end of a text without final line feed end the last line first
    // (a CR LF text may have lost its last line feed only).
    const bool endsWithFeed = current_.empty() || current_.back() == '\n';
    const std::string_view lastLineEnd =
        !endsWithFeed && current_.back() == '\r' ? "\n" : style.lineEnding;
    const auto insert = [&](std::size_t at, std::string&& lines) {
        if (at == current_.size() && !endsWithFeed)
            lines.insert(0, lastLineEnd);
        patches_.push_back({at, at, std::move(lines)});
    };
    const auto newEntries = [&](const SectionPlan& plan, std::string& text) {
        const std::string_view separator =
            plan.separator.empty() ? style.separator : plan.separator;
        for (const KeyPlan& key : plan.keys)
            if (!key.found && !key.commented)
                text.append(key.key).append(separator).append(key.value).append(style.lineEnding);
    };
    // Values replaced in place, commented-out lines taken, new keys after their section's
    // last entry, new sections at the end.
    std::string tail;
    bool lastBlank = current_.empty() || style.lastBlank;
    for (SectionPlan& plan : plans_) {
        if (!plan.found) {
            if (style.lastHeaderAfterBlank && !lastBlank)
                tail.append(style.lineEnding);
            tail.append("[").append(plan.name).append("]").append(style.lineEnding);
            newEntries(plan, tail);
            lastBlank = false;
            continue;
        }
        for (KeyPlan& key : plan.keys) {
            if (key.commented)
                patches_.push_back({key.markBegin, key.markEnd, {}});
            if (key.found || key.commented)
                patches_.push_back({key.valueBegin, key.valueEnd, std::move(key.value)});
        }
        std::string entries;
        newEntries(plan, entries);
        if (!entries.empty())
            insert(plan.lastEntryEnd, std::move(entries));
    }
    if (!tail.empty())
        insert(current_.size(), std::move(tail));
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
