// SPDX-License-Identifier: MIT
// Arbitrary bytes as a configuration file through loadFromFile, loadFile and the constructor,
// and as a single line or text through the parsing and splitting helpers. Every result must
// equal the documented behaviour as the reference model computes it.
#include "conf/line_reader.h"
#include "fuzz_support.h"
#include "reference.h"

#include <orvautils/ConfParser.h>
#include <orvautils/StringUtils.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::Store;
using ORVAUtils::ConfParser;
namespace reference = fuzz::reference;

// What any successful load can hold: the loader never creates a name the saver would refuse.
void requireLoadable(const Store& store)
{
    for (const auto& [section, entries] : store) {
        FUZZ_REQUIRE(!section.empty());
        FUZZ_REQUIRE(section.find('\n') == std::string::npos);
        for (const auto& [key, value] : entries) {
            FUZZ_REQUIRE(!key.empty());
            FUZZ_REQUIRE(reference::trim(key) == key);
            FUZZ_REQUIRE(key.find('=') == std::string::npos);
            FUZZ_REQUIRE(key.front() != '#' && key.front() != ';');
            FUZZ_REQUIRE(reference::trim(value) == value);
            FUZZ_REQUIRE(value.find('\0') == std::string::npos);
        }
    }
}

// The loader reads in blocks of kReadBlockSize; a line that straddles a block boundary, or is
// longer than a block, takes paths that small inputs never reach.
using ORVAUtils::kReadBlockSize;

// content behind a comment line that puts the block boundary inside content, at an offset
// chosen by content's first byte. The comment changes nothing else about the file.
std::string behindBlockBoundary(const std::string& content)
{
    const std::size_t room = std::min(content.size(), kReadBlockSize - 2);
    const std::size_t offset =
        static_cast<unsigned char>(content.front()) * std::size_t{61} % (room + 1);
    std::string padded(kReadBlockSize - offset, 'p');
    padded.front() = '#';
    padded.back() = '\n';
    return padded + content;
}

void checkFileLoad(const std::string& content)
{
    const std::string path = fuzz::scratchPath("load.conf");
    fuzz::writeFile(path, content);
    const reference::Loaded expected = reference::load(content);
    requireLoadable(expected.store);

    // A load replaces whatever the store held before.
    ConfParser parser;
    parser.setValue("earlier", "key", "value", true);
    int result = -1;
    const std::string messages =
        fuzz::captureStderr([&] { result = parser.loadFromFile(path.c_str()); });
    FUZZ_REQUIRE(result == expected.result);
    FUZZ_REQUIRE(fuzz::snapshot(parser) == expected.store);
    FUZZ_REQUIRE(messages == expected.message);

    std::vector<std::string> lines{"kept"};
    FUZZ_REQUIRE(parser.loadFile(path.c_str(), lines) == 1);
    std::vector<std::string> expectedLines{"kept"};
    for (const std::string& line : reference::fileLines(content))
        expectedLines.push_back(line);
    FUZZ_REQUIRE(lines == expectedLines);

    const std::string constructorMessages = fuzz::captureStderr([&] {
        ConfParser fromPath(path.c_str());
        FUZZ_REQUIRE(fuzz::snapshot(fromPath) == expected.store);
    });
    const std::string failure = expected.result == 1 ? "" : "Failed to parse " + path + "\n";
    FUZZ_REQUIRE(constructorMessages == expected.message + failure);
}

void checkLineHelpers(const std::string& line)
{
    ConfParser parser;
    FUZZ_REQUIRE(parser.matchSection(line) == reference::sectionName(line));

    std::string key = "untouched key";
    std::string value = "untouched value";
    std::string expectedKey = key;
    std::string expectedValue = value;
    const bool entry = reference::splitEntry(line, expectedKey, expectedValue);
    FUZZ_REQUIRE(parser.matchKeyValue(line, key, value) == (entry ? 1 : 0));
    FUZZ_REQUIRE(key == expectedKey);
    FUZZ_REQUIRE(value == expectedValue);

    FUZZ_REQUIRE(ORVAUtils::TrimString(line) == reference::trim(line));
}

// The text up to the first line feed is the delimiter, the rest the text to split.
void checkSplitting(const std::string& input)
{
    const std::size_t newline = input.find('\n');
    const std::string delimiters = input.substr(0, newline);
    const std::string text = newline == std::string::npos ? "" : input.substr(newline + 1);

    // StringExplode takes a C string: the delimiter ends at its first NUL byte.
    const std::string delimiter = delimiters.c_str();
    std::vector<std::string> pieces{"stale"};
    FUZZ_REQUIRE(ORVAUtils::StringExplode(pieces, text, delimiter.c_str()) == 1);
    FUZZ_REQUIRE(pieces == reference::explode(text, delimiter));
    for (const std::string& piece : pieces) {
        FUZZ_REQUIRE(!piece.empty());
        FUZZ_REQUIRE(delimiter.empty() || piece.find(delimiter) == std::string::npos);
    }
    std::vector<std::string> untouched{"keep"};
    FUZZ_REQUIRE(ORVAUtils::StringExplode(untouched, text, nullptr) == 0);
    FUZZ_REQUIRE(untouched == std::vector<std::string>{"keep"});

    ConfParser parser;
    parser.setValue("s", "k", text, true);
    std::vector<std::string> options{"stale"};
    const std::vector<std::string> expected = reference::options(text, delimiters);
    FUZZ_REQUIRE(parser.getOptions("s", "k", delimiters, options) == (expected.empty() ? 0 : 1));
    FUZZ_REQUIRE(options == expected);
    for (const std::string& option : options) {
        FUZZ_REQUIRE(!option.empty());
        FUZZ_REQUIRE(option.find_first_of(delimiters) == std::string::npos);
    }
    FUZZ_REQUIRE(parser.getOptions("s", "missing", delimiters, options) == 0);
    FUZZ_REQUIRE(options.empty());

    FUZZ_REQUIRE(parser.getInt("s", "k", 7) == reference::toInt(text));
    FUZZ_REQUIRE(parser.getInt("s", "missing", 7) == 7);
    FUZZ_REQUIRE(parser.getString("s", "k", "default") == text);
}

// The path helpers read up to the first NUL byte and follow dirname(3) and basename(3).
void checkPathHelpers(const std::string& path)
{
    const std::string visible = path.c_str();
    const std::string base = ORVAUtils::GetPathBaseName(path);
    FUZZ_REQUIRE(!base.empty());
    FUZZ_REQUIRE(base == "/" || base.find('/') == std::string::npos);
    FUZZ_REQUIRE(!ORVAUtils::GetPathDirName(path).empty());
    const std::string ext = ORVAUtils::GetPathExt(path);
    FUZZ_REQUIRE(ext.find('.') == std::string::npos);
    FUZZ_REQUIRE(ext.empty() || visible.size() > ext.size());
    FUZZ_REQUIRE(ext.empty() || visible.compare(visible.size() - ext.size() - 1, std::string::npos,
                                                "." + ext) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkFileLoad(input);
    if (!input.empty() && (input.front() & 1) != 0)
        checkFileLoad(behindBlockBoundary(input));
    checkLineHelpers(input);
    checkSplitting(input);
    checkPathHelpers(input);
    return 0;
}
