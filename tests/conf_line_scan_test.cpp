// SPDX-License-Identifier: MIT
// The loader's byte classes and the lines built from them, on every scan path this machine
// can run (the plain loop included), against a byte-by-byte reading of the same text. The
// loader's internals are compiled in: the library does not export them.
#include "conf/byte_classes.h"
#include "conf/line_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ORVAUtils {
// Names the path in test names and messages.
const char* pathName(ScanPath path)
{
    switch (path) {
        case ScanPath::kPlain:
            return "plain";
        case ScanPath::kSse2:
            return "sse2";
        case ScanPath::kAvx2:
            return "avx2";
    }
    return "unknown";
}
void PrintTo(ScanPath path, std::ostream* out)
{
    *out << pathName(path);
}
}  // namespace ORVAUtils

using ORVAUtils::ByteMasks;
using ORVAUtils::kReadBlockSize;
using ORVAUtils::LineReader;
using ORVAUtils::ScanPath;

namespace {

// The bytes the grammar tells apart, and a few it does not.
constexpr char kAlphabet[] = {'\n', '=', ' ',    '\t',   '\r', '\0', 'a', '[',
                              ']',  '#', '\x80', '\xff', '\v', '\f', 'z'};

std::string randomBytes(std::mt19937& random, std::size_t size)
{
    std::string text(size, ' ');
    for (char& byte : text)
        byte = kAlphabet[random() % sizeof kAlphabet];
    return text;
}

struct ExpectedLine {
    std::string text;
    std::string trimmed;
    std::size_t equals;
};

bool trimByte(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// The lines of text read one byte at a time.
std::vector<ExpectedLine> linesOf(const std::string& text)
{
    std::vector<ExpectedLine> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t feed = text.find('\n', at);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        std::string line = text.substr(at, end - at);
        line = line.substr(0, line.find('\0'));
        std::size_t first = 0;
        std::size_t last = line.size();
        while (first < last && trimByte(line[first]))
            ++first;
        while (last > first && trimByte(line[last - 1]))
            --last;
        const std::string trimmed = line.substr(first, last - first);
        lines.push_back({line, trimmed, trimmed.find('=')});
        at = end;
    }
    return lines;
}

// Texts whose lines cross 64-byte chunks and read blocks: short lines, lines of about one
// chunk, lines longer than a block, a line ending exactly at a block's end, and a text
// without a final line feed.
std::vector<std::string> sampleTexts()
{
    std::mt19937 random(5);
    std::vector<std::string> texts = {"", "\n", "a=b", " [s] \r\n k = v \n\0x=y\n"};
    std::string exact(kReadBlockSize - 1, 'k');
    exact[3] = '=';
    texts.push_back(exact + "\n" + "[after]\n");
    // Files that end just before, at and after the size of a read: a read that ends the file
    // may come back short or full, and the one after it with nothing.
    for (const std::size_t size :
         {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, kReadBlockSize - 1,
          kReadBlockSize, kReadBlockSize + 1, 2 * kReadBlockSize}) {
        std::string lines;
        while (lines.size() < size)
            lines += "key" + std::to_string(lines.size()) + " = value\n";
        texts.push_back(lines.substr(0, size));
    }
    for (int round = 0; round < 4; ++round) {
        std::string text;
        while (text.size() < 3 * kReadBlockSize) {
            const auto shape = random() % 100;
            const std::size_t length = shape < 90 ? random() % 80
                                       : shape < 99
                                           ? 60 + random() % 10
                                           : kReadBlockSize / 2 + random() % kReadBlockSize;
            text += randomBytes(random, length);
            text += '\n';
        }
        if (round % 2 == 1)
            text += randomBytes(random, 100);
        texts.push_back(text);
    }
    return texts;
}

class ConfLineScan : public ::testing::TestWithParam<ScanPath> {
protected:
    void SetUp() override
    {
        if (!ORVAUtils::scanPathAvailable(GetParam()))
            GTEST_SKIP() << "this processor lacks the scan path";
    }
};

TEST_P(ConfLineScan, MasksMarkEveryByteOfItsClass)
{
    std::mt19937 random(3);
    for (std::size_t size = 0; size < 400; size += 1 + random() % 7) {
        const std::string text = randomBytes(random, size);
        std::vector<ByteMasks> masks(ORVAUtils::masksFor(size) + 1, ByteMasks{~0ULL, 0, 0, 0});
        ORVAUtils::classifyBytes(text.data(), size, masks.data(), GetParam());
        for (std::size_t at = 0; at < ORVAUtils::masksFor(size) * 64; ++at) {
            const ByteMasks& chunk = masks[at / 64];
            const auto bit = [&](std::uint64_t field) {
                return (field >> (at % 64)) & 1;
            };
            const bool inside = at < size;
            const char byte = inside ? text[at] : 'x';
            EXPECT_EQ(bit(chunk.feed), inside && byte == '\n') << size << " at " << at;
            EXPECT_EQ(bit(chunk.equals), inside && byte == '=') << size << " at " << at;
            EXPECT_EQ(bit(chunk.content), inside && !trimByte(byte)) << size << " at " << at;
            EXPECT_EQ(bit(chunk.nul), inside && byte == '\0') << size << " at " << at;
        }
        EXPECT_EQ(masks.back().feed, ~0ULL) << "written past the last mask, size " << size;
    }
}

// Reads every line of reader and checks them against a byte-wise reading of text.
void expectLinesOf(LineReader& reader, const std::string& text, const std::string& source)
{
    const std::vector<ExpectedLine> expected = linesOf(text);
    ORVAUtils::Line line{};
    std::size_t count = 0;
    while (reader.next(line)) {
        ASSERT_LT(count, expected.size()) << source;
        const ExpectedLine& want = expected[count];
        EXPECT_EQ(line.text, want.text) << source << ", line " << count;
        EXPECT_EQ(line.trimmed, want.trimmed) << source << ", line " << count;
        EXPECT_EQ(line.equals, want.equals) << source << ", line " << count;
        ++count;
    }
    EXPECT_FALSE(reader.failed()) << source;
    EXPECT_EQ(count, expected.size()) << source;
}

TEST_P(ConfLineScan, LinesFromMemoryAndFromAFileMatchAByteWiseReading)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    int number = 0;
    for (const std::string& text : sampleTexts()) {
        const std::string name = "text" + std::to_string(number++);
        const std::string path = dir.write(name, text);
        LineReader fromMemory(text, GetParam());
        expectLinesOf(fromMemory, text, "memory, " + name);
        LineReader fromFile(path.c_str(), GetParam());
        expectLinesOf(fromFile, text, "file, " + name);
    }
}

// The reader takes a file's size when it opens it and stops without a further read once it
// has read that many bytes; a file that grows or shrinks after that is still read to its end.
TEST_P(ConfLineScan, AFileChangedAfterItWasOpenedIsReadToItsEnd)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string grown = sampleTexts().back();
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"grown past a read", "[s]\nk=v\n", grown},
        {"grown within a read", "[s]\nk=v\n", "[s]\nk=v\nlater=1\n"},
        {"shrunk", grown, "[s]\nk=v\n"},
    };
    for (const auto& change : cases) {
        const std::string path = dir.write("changed", change.before);
        LineReader reader(path.c_str(), GetParam());
        dir.write("changed", change.after);  // the same file, rewritten in place
        expectLinesOf(reader, change.after, change.name);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ConfLineScan,
                         ::testing::Values(ScanPath::kPlain, ScanPath::kSse2, ScanPath::kAvx2),
                         [](const ::testing::TestParamInfo<ScanPath>& param) {
                             return std::string(ORVAUtils::pathName(param.param));
                         });

}  // namespace
