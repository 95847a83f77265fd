// SPDX-License-Identifier: MIT
// What works on a whole store: loading one from FILE or standard input (telling the lines the
// loader skips), walking its entries, and finding where two stores differ.
#pragma once

#include <orvautils/ConfParser.h>

#include <string>
#include <vector>

namespace orvaconf {

// The bytes of path ("-": standard input) into text: kDone, kNotFound when the file does not
// exist, or kFileError after a line on stderr.
int readText(const char* path, std::string& text);

// The name of FILE in messages: "standard input" for "-".
const char* fileName(const char* path);

// Loads path ("-": standard input) into store: kDone, kNotFound when the file does not exist,
// or kFileError after a line on stderr that names the file. Unless quiet, each line that the
// loader skips (and a byte-order mark) is told on stderr; when the load fails, after the
// library's message, those before the failing line and then that line (loadReported).
int loadStore(ORVAUtils::ConfParser& store, const char* path, bool quiet);
// The same, keeping the file's bytes in text.
int loadStore(ORVAUtils::ConfParser& store, const char* path, bool quiet, std::string& text);

// Calls visit(section, key, value) for every entry, in the store's byte-wise order, and
// visitSection(section) before each section's entries.
template <typename VisitSection, typename Visit>
void forEachEntry(ORVAUtils::ConfParser& store, VisitSection visitSection, Visit visit)
{
    for (const std::string& section : store.enumSections()) {
        const std::vector<std::string> keys = store.enumSectionKeys(section);
        visitSection(section);
        std::string value;
        for (const std::string& key : keys) {
            store.getValue(section, key, value);
            visit(section, key, value);
        }
    }
}

// Where two stores first differ ("section 'a' key 'b'"), or "" when they are equal.
std::string firstDifference(ORVAUtils::ConfParser& left, ORVAUtils::ConfParser& right);

}  // namespace orvaconf
