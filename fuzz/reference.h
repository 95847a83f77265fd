// SPDX-License-Identifier: MIT
// An independent, deliberately naive model of the documented behaviour of the configuration
// format and the text helpers. The fuzz targets compare the library against it byte for byte.
#pragma once

#include "fuzz_support.h"

#include <string>
#include <vector>

namespace fuzz::reference {

std::string trim(const std::string& text);
// Pieces of text between occurrences of the whole delimiter; empty pieces dropped.
std::vector<std::string> explode(const std::string& text, const std::string& delimiter);
// Pieces of value between bytes that occur in delimiters; empty pieces dropped.
std::vector<std::string> options(const std::string& value, const std::string& delimiters);
// The stored text read as strtol does in base 10, clamped to int.
int toInt(const std::string& value);

// The strings loadFile appends for a file of this content: each line, line feed kept, cut at
// its first NUL byte (which drops the rest of the line, line feed included).
std::vector<std::string> fileLines(const std::string& content);

// The section name of a header line (untrimmed), or "" when line is no header.
std::string sectionName(const std::string& line);
// Splits line at its first '=' into trimmed key and value; false (key and value untouched)
// when there is no '=' or the key is empty.
bool splitEntry(const std::string& line, std::string& key, std::string& value);

// What one line of a file is to the loader, after trimming.
struct Line {
    enum class Kind { Ignored, Header, Entry };
    Kind kind = Kind::Ignored;
    std::string name;  // the section name of a header, the key of an entry
    std::string value;
};
Line classify(const std::string& rawLine);

struct Loaded {
    int result = 1;
    Store store;          // empty when result is 0
    std::string message;  // what loadFromFile writes to stderr
};
Loaded load(const std::string& content);

// The writer's form: "[section]" then "key=value" lines, table order, each ended by '\n'.
std::string text(const Store& store);
// Whether every line of text(store) reads back as the same header or an entry with the same
// key, with no line feed or NUL byte in any name, key or value.
bool saveable(const Store& store);
// The store as it reads back from text(store) when saveable: values trimmed.
Store withTrimmedValues(Store store);

}  // namespace fuzz::reference
