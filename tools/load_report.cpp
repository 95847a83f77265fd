// SPDX-License-Identifier: MIT
#include "load_report.h"

#include "conf/format.h"
#include "conf/load_text.h"
#include "text/printable.h"
#include "text/trim.h"
#include "text_lines.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace orvaconf {
namespace {

// The longest part of a line shown in a message.
constexpr std::size_t kShownBytes = 80;

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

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

// The first blank or tab followed by '#' or ';' in a value: what another INI dialect would
// take for the start of a comment; empty when none.
std::string_view commentMark(std::string_view value)
{
    for (std::size_t at = 1; at < value.size(); ++at)
        if ((value[at] == '#' || value[at] == ';') &&
            (value[at - 1] == ' ' || value[at - 1] == '\t'))
            return value.substr(at - 1, 2);
    return {};
}

// One line of the report, after the prefix; nothing when the report is only counted.
void say(const ReportOptions& options, const std::string& line)
{
    if (options.out != nullptr)
        (void)std::fprintf(options.out, "%s%s\n", options.prefix, line.c_str());
}

std::string where(const char* name, std::size_t line)
{
    return std::string(name) + " line " + std::to_string(line);
}

bool beginsWithByteOrderMark(std::string_view text)
{
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

std::string byteOrderMarkNote(const char* name)
{
    return where(name, 1) + " begins with a UTF-8 byte-order mark, which this format does not read";
}

// The headers that repeat an earlier one's name, found from views into the text sorted once:
// a file of tiny sections has millions, and a hash table of them would cost several times the
// text. Headers are then visited in file order, which is the order of their views' addresses.
class RepeatedHeaders {
public:
    explicit RepeatedHeaders(std::string_view text)
    {
        std::vector<std::string_view> names = headerNames(text);
        // By name, and in file order among equal names.
        std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
            const int order = a.compare(b);
            return order != 0 ? order < 0 : a.data() < b.data();
        });
        for (std::size_t begin = 0; begin < names.size();) {
            std::size_t end = begin + 1;
            for (; end < names.size() && names[end] == names[begin]; ++end)
                repeats_.push_back({names[end].data(), names[begin].data()});
            if (end > begin + 1)
                firsts_.push_back(names[begin].data());
            begin = end;
        }
        std::sort(firsts_.begin(), firsts_.end());
        std::sort(repeats_.begin(), repeats_.end(),
                  [](const Repeat& a, const Repeat& b) { return a.at < b.at; });
        firstLines_.resize(firsts_.size());
    }

    // Called for every header line in file order: the line of the first header of its name when
    // it repeats one, else 0.
    std::size_t visit(const TextLine& line)
    {
        const char* at = line.parsed.name.data();
        if (nextFirst_ < firsts_.size() && firsts_[nextFirst_] == at)
            firstLines_[nextFirst_++] = line.number;
        if (nextRepeat_ == repeats_.size() || repeats_[nextRepeat_].at != at)
            return 0;
        const char* first = repeats_[nextRepeat_++].first;
        return firstLines_[static_cast<std::size_t>(
            std::lower_bound(firsts_.begin(), firsts_.end(), first) - firsts_.begin())];
    }

private:
    struct Repeat {
        const char* at;     // the repeating header's name in the text
        const char* first;  // the first header's
    };
    std::vector<const char*> firsts_;  // the first header of each repeated name, in file order
    std::vector<std::size_t> firstLines_;
    std::vector<Repeat> repeats_;  // in file order
    std::size_t nextFirst_ = 0;
    std::size_t nextRepeat_ = 0;
};

}  // namespace

LineFindings reportLines(const char* name, std::string_view text, const ReportOptions& options)
{
    LineFindings findings;
    if (options.skipped && beginsWithByteOrderMark(text))
        say(options, byteOrderMarkNote(name));
    bool inSection = false;
    std::string_view section;  // the current one's name
    std::optional<RepeatedHeaders> repeated;
    if (options.failures)
        repeated.emplace(text);
    const auto failed = [&](const TextLine& line, const std::string& cause, std::string witness) {
        if (findings.failures++ == 0)
            findings.firstFailure = std::move(witness);
        say(options, where(name, line.number) + ": " + cause);
        return options.everyFailure;
    };
    forEachLine(text, [&](const TextLine& line) {
        const std::string_view loaded = line.loaded();
        if (line.isSkipped()) {
            ++findings.skipped;
            if (!options.skipped)
                return true;
            say(options, where(name, line.number) + " is no comment, header or entry; skipped: '" +
                             shown(line.text) + "'");
            if (!headerBefore(loaded).empty()) {
                const std::string owner =
                    inSection ? "the section before, [" + ORVAUtils::printable(section) + "]"
                              : "no section (and fail the load)";
                say(options, where(name, line.number) +
                                 ": a header takes nothing after its ']', so this is none: the "
                                 "keys below it belong to " +
                                 owner);
            }
            return true;
        }
        if (line.isEntry() && !inSection && options.failures)
            return failed(line, "an entry before the first section header", std::string(loaded));
        if (line.isEntry() && options.valueComments) {
            const std::string_view mark = commentMark(line.parsed.value);
            if (!mark.empty())
                say(options, where(name, line.number) + ": note: the value of [" +
                                 ORVAUtils::printable(section) + "] " +
                                 ORVAUtils::printable(line.parsed.key) + " holds '" +
                                 ORVAUtils::printable(mark) +
                                 "'; a comment takes a whole line in this format, so the "
                                 "services read this as part of the value");
        }
        if (!line.isHeader())
            return true;
        inSection = true;
        section = line.parsed.name;
        if (!repeated)
            return true;
        const std::size_t first = repeated->visit(line);
        if (first == 0)
            return true;
        return failed(line,
                      "section [" + ORVAUtils::printable(section) + "] again (first at line " +
                          std::to_string(first) + ")",
                      std::string(loaded) + "\n" + std::string(loaded));
    });
    return findings;
}

bool loadReported(ORVAUtils::ConfParser& store, const char* name, std::string_view text, bool quiet)
{
    if (ORVAUtils::loadFromText(store, text) != 0)
        return true;
    ReportOptions options;
    options.skipped = !quiet;
    options.failures = true;
    if (reportLines(name, text, options).failures == 0)
        std::fprintf(stderr, "orvaconf: cannot load %s\n", name);
    return false;
}

void noteByteOrderMark(const char* name, std::string_view text)
{
    if (beginsWithByteOrderMark(text))
        std::fprintf(stderr, "orvaconf: %s\n", byteOrderMarkNote(name).c_str());
}

}  // namespace orvaconf
