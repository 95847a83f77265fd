// SPDX-License-Identifier: MIT
#include "unified_diff.h"

#include "output.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace orvaconf {
namespace {

constexpr std::size_t kContext = 3;
constexpr long kMaxDistance = 1000;  // the search keeps about its square of positions

using Lines = std::vector<std::string_view>;

// Each line with its line feed; the last one may have none.
Lines splitLines(std::string_view text)
{
    Lines lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

enum class Step : char { kSame = ' ', kRemove = '-', kAdd = '+' };

// The steps from old[begin, oldEnd) to new[begin, newEnd), appended to script; false where the
// shortest script is longer than kMaxDistance.
bool shortestScript(const Lines& old, const Lines& new_, std::size_t begin, std::size_t oldEnd,
                    std::size_t newEnd, std::vector<Step>& script)
{
    const long n = static_cast<long>(oldEnd - begin);
    const long m = static_cast<long>(newEnd - begin);
    const long limit = std::min(n + m, kMaxDistance);
    const auto same = [&](long x, long y) {
        return old[begin + static_cast<std::size_t>(x)] ==
               new_[begin + static_cast<std::size_t>(y)];
    };
    // v[k + offset]: the furthest x reached on diagonal k = x - y. trace[d] keeps diagonals -d
    // to d of v as it was before distance d, for the walk back.
    const long offset = limit + 1;
    std::vector<long> v(static_cast<std::size_t>(2 * offset + 1), 0);
    std::vector<std::vector<long>> trace;
    long found = -1;
    for (long d = 0; d <= limit && found < 0; ++d) {
        trace.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
        for (long k = -d; k <= d; k += 2) {
            const auto at = [&](long diagonal) -> long& {
                return v[static_cast<std::size_t>(diagonal + offset)];
            };
            long x = k == -d || (k != d && at(k - 1) < at(k + 1)) ? at(k + 1) : at(k - 1) + 1;
            long y = x - k;
            while (x < n && y < m && same(x, y))
                ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0)
        return false;
    std::vector<Step> backwards;
    long x = n;
    long y = m;
    for (long d = found; d > 0; --d) {
        const std::vector<long>& before = trace[static_cast<std::size_t>(d)];
        const auto at = [&](long diagonal) {
            return before[static_cast<std::size_t>(diagonal + d)];
        };
        const long k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const long previousK = down ? k + 1 : k - 1;
        const long previousX = at(previousK);
        const long previousY = previousX - previousK;
        for (; x > (down ? previousX : previousX + 1); --x, --y)
            backwards.push_back(Step::kSame);
        backwards.push_back(down ? Step::kAdd : Step::kRemove);
        x = previousX;
        y = previousY;
    }
    for (; x > 0; --x)
        backwards.push_back(Step::kSame);
    script.insert(script.end(), backwards.rbegin(), backwards.rend());
    return true;
}

// The whole script: the common head and tail are the same lines, the middle is searched.
std::vector<Step> editScript(const Lines& old, const Lines& new_)
{
    std::size_t head = 0;
    while (head < old.size() && head < new_.size() && old[head] == new_[head])
        ++head;
    std::size_t tail = 0;
    while (tail < old.size() - head && tail < new_.size() - head &&
           old[old.size() - 1 - tail] == new_[new_.size() - 1 - tail])
        ++tail;
    std::vector<Step> script(head, Step::kSame);
    if (!shortestScript(old, new_, head, old.size() - tail, new_.size() - tail, script)) {
        script.insert(script.end(), old.size() - tail - head, Step::kRemove);
        script.insert(script.end(), new_.size() - tail - head, Step::kAdd);
    }
    script.insert(script.end(), tail, Step::kSame);
    return script;
}

// "-first,count" as diff -u writes a range: a single line without its count, an empty range
// at the line before it.
std::string range(char sign, std::size_t first, std::size_t count)
{
    std::string text(1, sign);
    text += std::to_string(count == 0 ? first : first + 1);
    if (count != 1)
        text += "," + std::to_string(count);
    return text;
}

void printLine(char sign, std::string_view line)
{
    const std::string prefix(1, sign);
    printText(prefix);
    printText(line);
    if (line.empty() || line.back() != '\n')
        printText("\n\\ No newline at end of file\n");
}

}  // namespace

void printUnifiedDiff(std::string_view label, std::string_view oldText, std::string_view newText)
{
    if (oldText == newText)
        return;
    const Lines old = splitLines(oldText);
    const Lines new_ = splitLines(newText);
    const std::vector<Step> script = editScript(old, new_);
    printText("--- ");
    printText(label);
    printText("\n+++ ");
    printText(label);
    printText("\n");
    // oldAt/newAt: the line numbers (from 0) before script[index].
    std::vector<std::size_t> oldAt(script.size() + 1, 0);
    std::vector<std::size_t> newAt(script.size() + 1, 0);
    for (std::size_t index = 0; index < script.size(); ++index) {
        oldAt[index + 1] = oldAt[index] + (script[index] != Step::kAdd ? 1 : 0);
        newAt[index + 1] = newAt[index] + (script[index] != Step::kRemove ? 1 : 0);
    }
    const auto isChange = [&](std::size_t index) {
        return script[index] != Step::kSame;
    };
    for (std::size_t index = 0; index < script.size();) {
        if (!isChange(index)) {
            ++index;
            continue;
        }
        // A hunk runs from kContext lines before its first change to kContext lines after its
        // last, taking in further changes whose contexts touch.
        const std::size_t begin = index >= kContext ? index - kContext : 0;
        std::size_t last = index;
        for (std::size_t next = index + 1; next < script.size() && next <= last + 2 * kContext + 1;
             ++next)
            if (isChange(next))
                last = next;
        const std::size_t end = std::min(script.size(), last + kContext + 1);
        printText("@@ " + range('-', oldAt[begin], oldAt[end] - oldAt[begin]) + " " +
                  range('+', newAt[begin], newAt[end] - newAt[begin]) + " @@\n");
        for (std::size_t line = begin; line < end; ++line) {
            const char sign = static_cast<char>(script[line]);
            printLine(sign, script[line] == Step::kAdd ? new_[newAt[line]] : old[oldAt[line]]);
        }
        index = end;
    }
}

}  // namespace orvaconf
