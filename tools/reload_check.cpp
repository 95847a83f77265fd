// SPDX-License-Identifier: MIT
#include "reload_check.h"

#include "conf/format.h"
#include "conf/load_text.h"
#include "store_edit.h"

#include <unordered_set>

namespace orvaconf {
namespace {

using ORVAUtils::LineKind;
using ORVAUtils::ParsedLine;

// The next line of text (without its line feed) as the loader reads it: up to its first NUL.
class LineWalk {
public:
    explicit LineWalk(std::string_view text) : rest_(text) {}

    bool done() const { return rest_.empty(); }
    // The whole line, line feed included, for a byte comparison.
    std::string_view next()
    {
        const std::size_t end = rest_.find('\n');
        const std::size_t size = end == std::string_view::npos ? rest_.size() : end + 1;
        const std::string_view line = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return line;
    }
    std::string_view remaining() const { return rest_; }

private:
    std::string_view rest_;
};

ParsedLine parseAsLoaded(std::string_view line)
{
    return ORVAUtils::parseLine(line.substr(0, line.find('\0')));
}

}  // namespace

std::string reloadDifference(ORVAUtils::ConfParser& edited, std::string_view text)
{
    ORVAUtils::ConfParser reread;
    if (ORVAUtils::loadFromText(reread, text) == 0)
        return "the whole file";
    return firstDifference(edited, reread);
}

bool onlyValuesRewritten(ORVAUtils::ConfParser& edited, const ChangedValues& changed,
                         std::string_view old, std::string_view text)
{
    std::size_t rewritten = 0;
    std::string_view section;
    // The keys of the section's rewritten lines: a later line of one of them would be the one
    // the loader keeps. Checked as the walk goes, so that the proof stays one pass.
    std::unordered_set<std::string_view> rewrittenKeys;
    std::string value;
    LineWalk oldLines(old);
    LineWalk newLines(text);
    while (!oldLines.done() && !newLines.done()) {
        const std::string_view oldLine = oldLines.next();
        const std::string_view newLine = newLines.next();
        const ParsedLine before = parseAsLoaded(oldLine);
        if (before.kind == LineKind::kHeader) {
            section = before.name;
            rewrittenKeys.clear();
        }
        if (oldLine == newLine) {
            if (before.kind == LineKind::kEntry && rewrittenKeys.count(before.key) != 0)
                return false;
            continue;
        }
        const ParsedLine after = parseAsLoaded(newLine);
        if (before.kind != LineKind::kEntry || after.kind != LineKind::kEntry ||
            before.key != after.key || !rewrittenKeys.insert(after.key).second ||
            changed.count({std::string(section), std::string(after.key)}) == 0 ||
            edited.getValue(std::string(section), std::string(after.key), value) == 0 ||
            value != after.value)
            return false;
        ++rewritten;
    }
    return oldLines.done() && newLines.done() && rewritten == changed.size();
}

}  // namespace orvaconf
