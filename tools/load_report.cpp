// SPDX-License-Identifier: MIT
#include "load_report.h"

#include "conf/format.h"
#include "text/printable.h"
#include "text/trim.h"
#include "text_lines.h"

#include <string>
#include <unordered_map>

namespace orvaconf {
namespace {

// The longest part of a line shown in a message.
constexpr std::size_t kShownBytes = 80;

// The section name of a line that begins as a header ("[net] # main"), or an empty view.
std::string_view headerBefore(std::string_view text)
{
    const std::string_view trimmed = ORVAUtils::trimView(text);
    const std::size_t close = trimmed.find(']');
    return close == std::string_view::npos ? std::string_view()
                                           : ORVAUtils::headerName(trimmed.substr(0, close + 1));
}

// The line as shown: without the CR of a CR LF ending, unprintable bytes as \xHH.
std::string shown(std::string_view text)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return ORVAUtils::printable(text, kShownBytes);
}

// One line of the report, after the prefix; nothing when the report is only counted.
void say(const ReportOptions& options, const std::string& line)
{
    if (options.out != nullptr)
        (void)std::fprintf(options.out, "%s%s\n", options.prefix, line.c_str());
}

}  // namespace

LineFindings reportLines(const char* name, std::string_view text, const ReportOptions& options)
{
    LineFindings findings;
    bool inSection = false;
    std::string_view section;                                   // the current one's name
    std::unordered_map<std::string_view, std::size_t> headers;  // name -> first line
    const auto where = [name](const TextLine& line) {
        return std::string(name) + " line " + std::to_string(line.number);
    };
    const auto failed = [&](const TextLine& line, const std::string& cause) {
        ++findings.failures;
        say(options, where(line) + ": " + cause);
        return options.everyFailure;
    };
    forEachLine(text, [&](const TextLine& line) {
        if (line.isSkipped()) {
            ++findings.skipped;
            if (!options.skipped)
                return true;
            say(options, where(line) + " is no comment, header or entry; skipped: '" +
                             shown(line.text) + "'");
            if (!headerBefore(line.text).empty()) {
                const std::string owner =
                    inSection ? "the section before, [" + ORVAUtils::printable(section) + "]"
                              : "no section (and fail the load)";
                say(options, where(line) +
                                 ": a header takes nothing after its ']', so this is none: the "
                                 "keys below it belong to " +
                                 owner);
            }
            return true;
        }
        if (line.isEntry() && !inSection && options.failures)
            return failed(line, "an entry before the first section header");
        if (!line.isHeader())
            return true;
        inSection = true;
        section = line.parsed.name;
        if (!options.failures)
            return true;
        const auto [first, added] = headers.try_emplace(section, line.number);
        if (!added)
            return failed(line, "section [" + ORVAUtils::printable(section) +
                                    "] again (first at line " + std::to_string(first->second) +
                                    ")");
        return true;
    });
    return findings;
}

void explainLoadFailure(const char* name, std::string_view text)
{
    ReportOptions options;
    options.skipped = false;
    options.failures = true;
    if (reportLines(name, text, options).failures == 0)
        std::fprintf(stderr, "orvaconf: cannot load %s\n", name);
}

}  // namespace orvaconf
