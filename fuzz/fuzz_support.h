// SPDX-License-Identifier: MIT
// What the fuzz targets share: a plain copy of a store's content, property checks, a private
// scratch directory, and a capture of the library's messages on stderr.
#pragma once

#include <orvautils/ConfParser.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

// A store's content as plain maps: section -> key -> value, in table order.
using Store = std::map<std::string, std::map<std::string, std::string>>;

// Reports the violated property on descriptor 2 and aborts, so that libFuzzer keeps the input
// and the replay test fails.
[[noreturn]] void propertyViolated(const char* property, const char* file, int line);

#define FUZZ_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::propertyViolated(#condition, __FILE__, __LINE__))

// Reads the whole store through enumSections, enumSectionKeys and getValue, checking on the way
// that the enumerations come in strictly ascending byte order and that every listed section and
// key is found by hasSection and getValue.
Store snapshot(ORVAUtils::ConfParser& parser);

// The directory this process works in (made once, removed at exit), and a path inside it.
const std::string& scratchDirectory();
std::string scratchPath(const std::string& name);

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// The names in dir, "." and ".." left out, sorted.
std::vector<std::string> directoryEntries(const std::string& dir);

// Runs action with the stdio stream stderr pointed into memory and returns what was written
// to it. The sanitizers and libFuzzer write to descriptor 2 directly and still get through.
std::string captureStderr(const std::function<void()>& action);

}  // namespace fuzz
