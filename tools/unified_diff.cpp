// SPDX-License-Identifier: MIT
#include "unified_diff.h"

#include "output.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvaconf {
namespace {

constexpr long kContext = 3;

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

// The lines of one text between the common head and tail, each as the number of its class
// (equal lines, of either text, one number), and which of them the diff removes (old) or adds
// (new). changed has a false element before and after the lines, as the scans below expect.
struct Side {
    std::vector<long> classes;
    std::vector<char> changedWithEnds;
    std::vector<long> kept;        // the classes of the lines left to compare
    std::vector<long> keptIndex;   // where each of them is in classes
    std::vector<long> classCount;  // how often each class occurs in this text

    long size() const { return static_cast<long>(classes.size()); }
    char& changed(long line) { return changedWithEnds[static_cast<std::size_t>(line + 1)]; }
    long classAt(long line) const { return classes[static_cast<std::size_t>(line)]; }
};

// How a line enters the comparison: compared, set aside as matching no line of the other
// text, or set aside provisionally as matching very many.
enum Mark : char { kKept = 0, kUnique = 1, kCommon = 2 };

// Keeps in the comparison the provisional lines of the run of length set-aside lines from
// first that are not well inside it: those of a subrun of more than about the square root of
// a quarter of the run, and those before three unique lines in a row (or before the first
// unique line eight lines in) at either end.
void settleRun(std::vector<char>& marks, long first, long length)
{
    long minimum = 1;
    for (long rest = length >> 2; (rest >>= 2) > 0;)
        minimum <<= 1;
    ++minimum;
    const auto at = [&](long offset) -> char& {
        return marks[static_cast<std::size_t>(first + offset)];
    };
    for (long j = 0, consecutive = 0; j < length; ++j) {
        if (at(j) != kCommon)
            consecutive = 0;
        else if (minimum == ++consecutive)
            j -= consecutive;  // back to the subrun's start, to cancel it whole
        else if (minimum < consecutive)
            at(j) = kKept;
    }
    for (int direction : {1, -1}) {
        const long start = direction > 0 ? 0 : length - 1;
        for (long j = 0, consecutive = 0; j < length; ++j) {
            char& mark = at(start + direction * j);
            if (j >= 8 && mark == kUnique)
                break;
            if (mark == kCommon) {
                consecutive = 0;
                mark = kKept;
            } else if (mark == kKept) {
                consecutive = 0;
            } else if (++consecutive == 3) {
                break;
            }
        }
    }
}

// Marks as changed, without a search, the lines of side that no line of other matches, and
// lines matching very many where they stand among such lines; the rest is left to compare.
void discardUnmatched(Side& side, const Side& other)
{
    const long end = side.size();
    long many = 5;  // about five times the square root of the text's lines
    for (long rest = end / 64; (rest >>= 2) > 0;)
        many *= 2;
    std::vector<char> marks(static_cast<std::size_t>(end), kKept);
    for (long line = 0; line < end; ++line) {
        const long matches = other.classCount[static_cast<std::size_t>(side.classAt(line))];
        marks[static_cast<std::size_t>(line)] = matches == 0     ? kUnique
                                                : matches > many ? kCommon
                                                                 : kKept;
    }
    const auto mark = [&](long line) -> char& {
        return marks[static_cast<std::size_t>(line)];
    };
    for (long line = 0; line < end; ++line) {
        if (mark(line) == kCommon) {
            mark(line) = kKept;
            continue;
        }
        if (mark(line) == kKept)
            continue;
        long stop = line;
        long provisional = 0;
        for (; stop < end && mark(stop) != kKept; ++stop)
            provisional += mark(stop) == kCommon ? 1 : 0;
        for (; stop > line && mark(stop - 1) == kCommon; --provisional)
            mark(--stop) = kKept;
        const long length = stop - line;
        if (provisional * 4 > length) {
            for (long j = line; j < stop; ++j)
                if (mark(j) == kCommon)
                    mark(j) = kKept;
        } else {
            settleRun(marks, line, length);
        }
        line += length - 1;
    }
    for (long line = 0; line < end; ++line) {
        if (mark(line) != kKept) {
            side.changed(line) = 1;
        } else {
            side.kept.push_back(side.classAt(line));
            side.keptIndex.push_back(line);
        }
    }
}

// A point where a shortest edit script from (xBegin, yBegin) to (xEnd, yEnd) passes, and
// whether the searches that found it were exhaustive on either side.
struct Split {
    long x;
    long y;
    bool lowMinimal;
    bool highMinimal;
};

// Myers' comparison of the kept lines of both texts, searching from both ends for the middle
// of a shortest script and dividing there; where the search costs more than tooExpensive
// steps it takes the furthest point reached instead, so that its time stays bounded.
class Comparison {
public:
    Comparison(Side& old, Side& added) : old_(old), new_(added)
    {
        const long diagonals = static_cast<long>(old.kept.size() + added.kept.size()) + 3;
        forward_.assign(static_cast<std::size_t>(2 * diagonals), 0);
        backward_.assign(static_cast<std::size_t>(2 * diagonals), 0);
        offset_ = static_cast<long>(added.kept.size()) + 1;
        tooExpensive_ = 1;
        for (long rest = diagonals; rest != 0; rest >>= 2)
            tooExpensive_ <<= 1;
        tooExpensive_ = std::max(4096L, tooExpensive_);
    }

    void compare(long xBegin, long xEnd, long yBegin, long yEnd, bool minimal)
    {
        while (xBegin < xEnd && yBegin < yEnd && same(xBegin, yBegin))
            ++xBegin, ++yBegin;
        while (xBegin < xEnd && yBegin < yEnd && same(xEnd - 1, yEnd - 1))
            --xEnd, --yEnd;
        if (xBegin == xEnd) {
            for (; yBegin < yEnd; ++yBegin)
                new_.changed(new_.keptIndex[static_cast<std::size_t>(yBegin)]) = 1;
        } else if (yBegin == yEnd) {
            for (; xBegin < xEnd; ++xBegin)
                old_.changed(old_.keptIndex[static_cast<std::size_t>(xBegin)]) = 1;
        } else {
            const Split split = middle(xBegin, xEnd, yBegin, yEnd, minimal);
            compare(xBegin, split.x, yBegin, split.y, split.lowMinimal);
            compare(split.x, xEnd, split.y, yEnd, split.highMinimal);
        }
    }

private:
    bool same(long x, long y) const
    {
        return old_.kept[static_cast<std::size_t>(x)] == new_.kept[static_cast<std::size_t>(y)];
    }
    long& forward(long diagonal) { return forward_[static_cast<std::size_t>(diagonal + offset_)]; }
    long& backward(long diagonal)
    {
        return backward_[static_cast<std::size_t>(diagonal + offset_)];
    }

    Split middle(long xBegin, long xEnd, long yBegin, long yEnd, bool minimal)
    {
        const long lowest = xBegin - yEnd;  // the diagonals k = x - y that the area has
        const long highest = xEnd - yBegin;
        const long forwardMiddle = xBegin - yBegin;
        const long backwardMiddle = xEnd - yEnd;
        long forwardLow = forwardMiddle;
        long forwardHigh = forwardMiddle;
        long backwardLow = backwardMiddle;
        long backwardHigh = backwardMiddle;
        const bool odd = ((forwardMiddle - backwardMiddle) & 1) != 0;
        forward(forwardMiddle) = xBegin;
        backward(backwardMiddle) = xEnd;
        for (long cost = 1;; ++cost) {
            if (forwardLow > lowest)
                forward(--forwardLow - 1) = -1;
            else
                ++forwardLow;
            if (forwardHigh < highest)
                forward(++forwardHigh + 1) = -1;
            else
                --forwardHigh;
            for (long d = forwardHigh; d >= forwardLow; d -= 2) {
                const long low = forward(d - 1);
                const long high = forward(d + 1);
                long x = low < high ? high : low + 1;
                long y = x - d;
                while (x < xEnd && y < yEnd && same(x, y))
                    ++x, ++y;
                forward(d) = x;
                if (odd && backwardLow <= d && d <= backwardHigh && backward(d) <= x)
                    return {x, y, true, true};
            }
            if (backwardLow > lowest)
                backward(--backwardLow - 1) = LONG_MAX;
            else
                ++backwardLow;
            if (backwardHigh < highest)
                backward(++backwardHigh + 1) = LONG_MAX;
            else
                --backwardHigh;
            for (long d = backwardHigh; d >= backwardLow; d -= 2) {
                const long low = backward(d - 1);
                const long high = backward(d + 1);
                long x = low < high ? low : high - 1;
                long y = x - d;
                while (xBegin < x && yBegin < y && same(x - 1, y - 1))
                    --x, --y;
                backward(d) = x;
                if (!odd && forwardLow <= d && d <= forwardHigh && x <= forward(d))
                    return {x, y, true, true};
            }
            if (!minimal && cost >= tooExpensive_)
                return furthest(xBegin, xEnd, yBegin, yEnd, forwardLow, forwardHigh, backwardLow,
                                backwardHigh);
        }
    }

    // The better of the point furthest from the start that the forward search reached and the
    // one furthest from the end that the backward search reached.
    Split furthest(long xBegin, long xEnd, long yBegin, long yEnd, long forwardLow,
                   long forwardHigh, long backwardLow, long backwardHigh)
    {
        long forwardBest = -1;
        long forwardX = 0;
        for (long d = forwardHigh; d >= forwardLow; d -= 2) {
            long x = std::min(forward(d), xEnd);
            long y = x - d;
            if (yEnd < y)
                x = yEnd + d, y = yEnd;
            if (forwardBest < x + y)
                forwardBest = x + y, forwardX = x;
        }
        long backwardBest = LONG_MAX;
        long backwardX = 0;
        for (long d = backwardHigh; d >= backwardLow; d -= 2) {
            long x = std::max(xBegin, backward(d));
            long y = x - d;
            if (y < yBegin)
                x = yBegin + d, y = yBegin;
            if (x + y < backwardBest)
                backwardBest = x + y, backwardX = x;
        }
        if ((xEnd + yEnd) - backwardBest < forwardBest - (xBegin + yBegin))
            return {forwardX, forwardBest - forwardX, true, false};
        return {backwardX, backwardBest - backwardX, false, true};
    }

    Side& old_;
    Side& new_;
    std::vector<long> forward_;   // the furthest x on each diagonal, searching from the start
    std::vector<long> backward_;  // the least x on each diagonal, searching from the end
    long offset_ = 0;
    long tooExpensive_ = 0;
};

// Moves each run of changed lines of side back as far as the line before it equals its last
// line (merging it with an earlier run), then forward as far as its first line equals the line
// after it, and finally back to where it last lay beside a change of the other text: the same
// change, placed where a reader expects it, at the end of a block of equal lines.
void shiftBoundaries(Side& side, Side& other)
{
    const long end = side.size();
    long i = 0;
    long j = 0;
    for (;;) {
        while (i < end && side.changed(i) == 0) {
            while (other.changed(j++) != 0) {
            }
            ++i;
        }
        if (i == end)
            return;
        long start = i;
        while (side.changed(++i) != 0) {
        }
        while (other.changed(j) != 0)
            ++j;
        long corresponding = end;
        for (long length = -1; length != i - start;) {
            length = i - start;
            while (start != 0 && side.classAt(start - 1) == side.classAt(i - 1)) {
                side.changed(--start) = 1;
                side.changed(--i) = 0;
                while (side.changed(start - 1) != 0)
                    --start;
                while (other.changed(--j) != 0) {
                }
            }
            corresponding = other.changed(j - 1) != 0 ? i : end;
            while (i != end && side.classAt(start) == side.classAt(i)) {
                side.changed(start++) = 0;
                side.changed(i++) = 1;
                while (side.changed(i) != 0)
                    ++i;
                while (other.changed(++j) != 0)
                    corresponding = i;
            }
        }
        while (corresponding < i) {
            side.changed(--start) = 1;
            side.changed(--i) = 0;
            while (other.changed(--j) != 0) {
            }
        }
    }
}

// One change: removed lines of the old text and the added lines that replace them, numbered
// from 0 in the whole texts.
struct Change {
    long oldLine;
    long newLine;
    long removed;
    long added;
};

// The common head and tail of both texts are left out of the comparison but for kContext lines
// each, within which a change may still move.
std::vector<Change> changes(const Lines& old, const Lines& added)
{
    const long oldSize = static_cast<long>(old.size());
    const long newSize = static_cast<long>(added.size());
    long head = 0;
    while (head < oldSize && head < newSize && old[head] == added[head])
        ++head;
    head = std::max(0L, head - kContext);
    long tail = 0;
    while (tail < std::min(oldSize, newSize) - head &&
           old[oldSize - 1 - tail] == added[newSize - 1 - tail])
        ++tail;
    tail = std::max(0L, tail - kContext);

    std::unordered_map<std::string_view, long> classOf;
    Side sides[2];
    const Lines* texts[2] = {&old, &added};
    for (int f = 0; f < 2; ++f) {
        const Lines& lines = *texts[f];
        for (long line = head; line < static_cast<long>(lines.size()) - tail; ++line) {
            const long number = classOf.emplace(lines[line], classOf.size()).first->second;
            sides[f].classes.push_back(number);
        }
    }
    for (Side& side : sides) {
        side.changedWithEnds.assign(side.classes.size() + 2, 0);
        side.classCount.assign(classOf.size(), 0);
        for (const long number : side.classes)
            ++side.classCount[static_cast<std::size_t>(number)];
    }
    discardUnmatched(sides[0], sides[1]);
    discardUnmatched(sides[1], sides[0]);
    Comparison(sides[0], sides[1])
        .compare(0, static_cast<long>(sides[0].kept.size()), 0,
                 static_cast<long>(sides[1].kept.size()), false);
    shiftBoundaries(sides[0], sides[1]);
    shiftBoundaries(sides[1], sides[0]);

    std::vector<Change> result;
    for (long i = 0, j = 0; i < sides[0].size() || j < sides[1].size(); ++i, ++j) {
        if (sides[0].changed(i) == 0 && sides[1].changed(j) == 0)
            continue;
        Change change{head + i, head + j, 0, 0};
        for (; sides[0].changed(i) != 0; ++i)
            ++change.removed;
        for (; sides[1].changed(j) != 0; ++j)
            ++change.added;
        result.push_back(change);
    }
    return result;
}

// "-first,count" as diff -u writes a range: a single line without its count, an empty range
// at the line before it.
std::string range(char sign, long first, long count)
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
    const Lines added = splitLines(newText);
    const std::vector<Change> found = changes(old, added);
    printText("--- ");
    printText(label);
    printText("\n+++ ");
    printText(label);
    printText("\n");
    for (std::size_t first = 0; first < found.size();) {
        // A hunk takes in the following changes while fewer than 2 * kContext + 1 unchanged
        // lines lie between them, so that their contexts touch or overlap.
        std::size_t last = first;
        while (last + 1 < found.size() &&
               found[last + 1].oldLine - (found[last].oldLine + found[last].removed) <
                   2 * kContext + 1)
            ++last;
        const long oldBegin = std::max(0L, found[first].oldLine - kContext);
        const long newBegin = oldBegin + found[first].newLine - found[first].oldLine;
        const long oldEnd = std::min(static_cast<long>(old.size()),
                                     found[last].oldLine + found[last].removed + kContext);
        const long newEnd = oldEnd + found[last].newLine + found[last].added - found[last].oldLine -
                            found[last].removed;
        printText("@@ " + range('-', oldBegin, oldEnd - oldBegin) + " " +
                  range('+', newBegin, newEnd - newBegin) + " @@\n");
        long oldAt = oldBegin;
        long newAt = newBegin;
        for (std::size_t index = first; index <= last; ++index) {
            const Change& change = found[index];
            for (; oldAt < change.oldLine; ++oldAt, ++newAt)
                printLine(' ', old[static_cast<std::size_t>(oldAt)]);
            for (long n = 0; n < change.removed; ++n)
                printLine('-', old[static_cast<std::size_t>(oldAt++)]);
            for (long n = 0; n < change.added; ++n)
                printLine('+', added[static_cast<std::size_t>(newAt++)]);
        }
        for (; oldAt < oldEnd; ++oldAt)
            printLine(' ', old[static_cast<std::size_t>(oldAt)]);
        first = last + 1;
    }
}

}  // namespace orvaconf
