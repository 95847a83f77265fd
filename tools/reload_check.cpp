// SPDX-License-Identifier: MIT
#include "reload_check.h"

#include "conf/format.h"
#include "conf/load_text.h"
#include "text_lines.h"
#include "whole_store.h"

#include <unordered_set>

namespace orvaconf {

using ORVAUtils::LineKind;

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
        const TextLine& oldLine = oldLines.next();
        const TextLine& newLine = newLines.next();
        const ORVAUtils::ParsedLine& before = oldLine.parsed;
        if (before.kind == LineKind::kHeader) {
            section = before.name;
            rewrittenKeys.clear();
        }
        if (oldLine.whole == newLine.whole) {
            if (before.kind == LineKind::kEntry && rewrittenKeys.count(before.key) != 0)
                return false;
            continue;
        }
        const ORVAUtils::ParsedLine& after = newLine.parsed;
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
