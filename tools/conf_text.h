// SPDX-License-Identifier: MIT
// A configuration file's text, edited so that every line an edit does not concern stays byte
// for byte. The unchanged text is a view into the caller's; only the bytes an edit writes
// are held here, as patches applied when the text is asked for. Lines are read as the
// library's loader reads them (text_lines.h).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvaconf {

struct TextLine;

class ConfText {
public:
    // text must outlive the ConfText. uncomment: a new key takes the place of a commented-out
    // line of it (setValue).
    explicit ConfText(std::string_view text, bool uncomment = false);

    // The index (from 0) of the first line that the loader skips although it is neither blank,
    // comment, header nor entry, or npos.
    std::size_t firstUnreadableLine() const;
    // The line at index (from 0), without its line feed.
    std::string_view line(std::size_t index) const;

    // The value of the entry line that the loader takes (the last of repeated keys) is
    // replaced, the rest of the line kept; a new key goes after the section's last entry line
    // (or its header), a new section with its keys at the end of the text. New lines follow
    // the file's style: the spacing around '=' of the section's last entry (else the file's
    // first), the file's line ending, a blank line before a new section where the file's
    // sections are separated by one. With uncomment, a key that its section has no entry line
    // of takes the place of the section's first comment line that reads as an entry of it
    // once its comment mark and the blanks after that are taken away ("# key = 1", ";key="):
    // the line loses those and its value is replaced as an entry's is. Assignments are
    // gathered and applied in one pass.
    void setValue(std::string_view section, std::string_view key, std::string_view value);
    // Appends "[section]" at the end of the text when the section has no header yet.
    void createSection(std::string_view section);
    // Removes every entry line of key in the section.
    void removeKey(std::string_view section, std::string_view key);
    // Removes the section's header and every line up to the next header.
    void removeSection(std::string_view section);
    // Removes the section's entry lines, keeping its header, comments and blank lines.
    void emptySection(std::string_view section);

    std::string text();

private:
    // Replaces [begin, end) of the current text by text; patches are sorted and disjoint.
    struct Patch {
        std::size_t begin;
        std::size_t end;
        std::string text;
    };
    // Where an assignment goes in the text: the value of an entry line (the one the loader
    // takes), else of a commented-out line whose comment mark goes too, else a new line.
    struct KeyPlan {
        std::string key;
        std::string value;           // the last one assigned
        bool found = false;          // an entry line of the key: its value is replaced
        bool commented = false;      // else a commented-out line of it: [markBegin, markEnd) goes
        std::size_t valueBegin = 0;  // where the value to replace lies in the text
        std::size_t valueEnd = 0;
        std::size_t markBegin = 0;
        std::size_t markEnd = 0;
    };
    // The gathered assignments to one section, its keys in the order first assigned.
    struct SectionPlan {
        std::string name;
        std::deque<KeyPlan> keys;  // a deque: the index's views into the keys stay valid
        std::unordered_map<std::string_view, std::size_t> keyIndex;
        bool found = false;  // its header is in the text
        // The offset after its last entry line (a commented-out line taken counts as one),
        // else after its header; and that entry's text from key to value.
        std::size_t lastEntryEnd = 0;
        std::string_view separator;

        KeyPlan* find(std::string_view key);
    };
    struct FileStyle;

    SectionPlan& planFor(std::string_view section);
    // Turns the gathered assignments into patches: one pass over the text notes its style
    // and locates the planned sections and keys, then the patches are built.
    void applyAssignments();
    // Notes in the plans what line (a line of the text, in order) holds of them; section is
    // the plan of the section the line is in, or nullptr.
    void locate(const TextLine& line, SectionPlan*& section);
    void buildPatches(const FileStyle& style);
    // Applies the patches, so that the next edit reads one text.
    void applyPatches();
    std::string rendered() const;
    // Removes the section's header (withHeader: and every line of it), or its entry lines
    // whose key matches.
    template <typename Match>
    void removeLines(std::string_view section, bool withHeader, Match match);

    std::string_view current_;  // the caller's text, or edited_
    std::string edited_;        // the text after an earlier edit
    std::vector<Patch> patches_;
    std::deque<SectionPlan> plans_;  // sections in the order first assigned
    std::unordered_map<std::string_view, std::size_t> planIndex_;
    bool uncomment_;
};

}  // namespace orvaconf
