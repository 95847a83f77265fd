// SPDX-License-Identifier: MIT
// ConfParser: a store of named sections of key=value text, loaded from and saved to files.
//
// File format: lines of "[section]" headers and "key=value" entries; whole-line comments that
// begin with '#' or ';'; blanks around lines, keys and values are trimmed. Names are
// case-sensitive byte strings, and sections and keys come back in byte-wise order.
//
// Threads: queries and saves only read the store and may run side by side; a load, an edit or
// destruction needs the caller's exclusion. Results are 1 for success or found, 0 otherwise.
#pragma once

#include <orvautils/Export.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ORVAUtils {

struct SectionTable;

class ORVAUTILS_API ConfParser {
public:
    ConfParser();
    // Loads path; on failure writes "Failed to parse <path>" to stderr and starts empty.
    explicit ConfParser(const char* path);
    virtual ~ConfParser();
    ConfParser(const ConfParser&) = delete;
    ConfParser& operator=(const ConfParser&) = delete;

    int hasSection(const std::string& section);
    // Copies the entry's value into value; a missing entry leaves value untouched.
    int getValue(const std::string& section, const std::string& key, std::string& value);

    // Replaces the store with the file's content. A file that cannot be opened or read leaves
    // the store unchanged; a file that does not parse leaves it empty (message on stderr).
    int loadFromFile(const char* path);
    // Appends the file's lines to lines, each up to its first NUL byte, line feed kept.
    int loadFile(const char* path, std::vector<std::string>& lines);
    // The name of a "[name]" header line (not trimmed), or "" when line is no header.
    std::string matchSection(std::string line);
    // Splits "key = value" at its first '=' into trimmed key and value; 0 for no '=' or no key.
    int matchKeyValue(std::string line, std::string& key, std::string& value);

    std::string getString(const std::string& section, const std::string& key,
                          const std::string& defaultValue);
    // The value read as strtol does in base 10, clamped to int; defaultValue only when missing.
    int getInt(const std::string& section, const std::string& key, int defaultValue);
    // Splits the value on any byte of delimiters; empty pieces dropped, pieces not trimmed.
    int getOptions(const std::string& section, const std::string& key,
                   const std::string& delimiters, std::vector<std::string>& options);
    std::vector<std::string> enumSections();
    std::vector<std::string> enumSectionKeys(const std::string& section);

    // 1 if the section was added, 0 if it already existed.
    int createSection(const std::string& section);
    // Overwrites an existing entry; creates a missing section and key only if createIfMissing.
    void setValue(const std::string& section, const std::string& key, const std::string& value,
                  bool createIfMissing);
    void setValue(const std::string& section, const std::string& key, int value,
                  bool createIfMissing);
    void removeSection(const std::string& section);
    void emptySection(const std::string& section);

    // Writes the store at the stream's position; 0 if the stream's error indicator is set.
    int saveFile(FILE* file);
    // Replaces path atomically where it can (see README); 0 on any failure or refusal.
    int saveFile(const char* path);

private:
    std::unique_ptr<SectionTable> table_;
};

}  // namespace ORVAUtils
