// SPDX-License-Identifier: MIT
#include "whole_store.h"

#include "error_text.h"
#include "file_text.h"
#include "invocation.h"
#include "load_report.h"
#include "status.h"
#include "text/printable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvaconf {

using ORVAUtils::ConfParser;

int readText(const char* path, std::string& text)
{
    if (std::strcmp(path, kStandardInput) == 0) {
        if (readDescriptor(STDIN_FILENO, text))
            return kDone;
        std::fprintf(stderr, "orvaconf: cannot read standard input: %s\n", errorText(errno));
        return kFileError;
    }
    const int error = readPath(path, text);
    if (error == 0)
        return kDone;
    // Returned without a message, so that the caller can decide whether a missing file is an
    // error; a missing directory within path gives ENOENT too.
    if (error == ENOENT)
        return kNotFound;
    std::fprintf(stderr, "orvaconf: cannot load %s: %s\n", path, errorText(error));
    return kFileError;
}

const char* fileName(const char* path)
{
    return std::strcmp(path, kStandardInput) == 0 ? "standard input" : path;
}

int loadStore(ConfParser& store, const char* path, bool quiet)
{
    std::string text;
    return loadStore(store, path, quiet, text);
}

int loadStore(ConfParser& store, const char* path, bool quiet, std::string& text)
{
    // The bytes are read once and then serve both the load and reportLines, since standard input
    // from a pipe cannot be read a second time.
    const int read = readText(path, text);
    if (read != kDone)
        return read;
    if (!loadReported(store, fileName(path), text, quiet))
        return kFileError;
    if (!quiet)
        reportLines(fileName(path), text, ReportOptions{});
    return kDone;
}

namespace {

// The first name at which two sorted name lists differ, or nullptr when they are equal.
const std::string* firstUnshared(const std::vector<std::string>& left,
                                 const std::vector<std::string>& right)
{
    // The four-iterator form stops at the end of the shorter list, so the lengths may differ. {a,
    // b} against {a, c} gives b of the left list; {a} against {a, b} leaves leftAt at the end and
    // gives b of the right one. The result points into one of the lists, which must outlive it.
    const auto [leftAt, rightAt] =
        std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    if (leftAt != left.end())
        return &*leftAt;
    return rightAt != right.end() ? &*rightAt : nullptr;
}

}  // namespace

// All section names are compared before any key: where left has sections a and b and right only a,
// the place of b is returned even if a value in a differs too.
std::string firstDifference(ConfParser& left, ConfParser& right)
{
    const std::vector<std::string> sections = left.enumSections();
    const std::vector<std::string> rightSections = right.enumSections();
    if (const std::string* odd = firstUnshared(sections, rightSections))
        return ORVAUtils::placeOf(*odd);
    std::string value;  // reused: one allocation for all values of a size
    std::string rightValue;
    for (const std::string& section : sections) {
        const std::vector<std::string> keys = left.enumSectionKeys(section);
        const std::vector<std::string> rightKeys = right.enumSectionKeys(section);
        if (const std::string* odd = firstUnshared(keys, rightKeys))
            return ORVAUtils::placeOf(section, *odd);
        // Both stores have the same keys in this section by now, so walking left's list covers
        // right's as well.
        for (const std::string& key : keys) {
            left.getValue(section, key, value);
            right.getValue(section, key, rightValue);
            if (value != rightValue)
                return ORVAUtils::placeOf(section, key);
        }
    }
    return "";
}

}  // namespace orvaconf
