// SPDX-License-Identifier: MIT
#include "gen.h"

#include "random.h"
#include "scale.h"
#include "workdir.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unordered_set>

namespace bench {
namespace {

// Builds the configuration files that the benchmarks read, with the entries to look up in them.
// input() keeps one slot per size; the first request for a size turns it into a shape with
// shapeOf() and has generate() write the file, and later requests get the same object back. Text
// comes from one random stream and the choice of samples from another, so changing the number of
// samples leaves the file's bytes alone. Adding or reordering a draw from the content stream
// changes everything written after it.
constexpr std::uint64_t contentSeed = 0x6f7276617574696cu;
constexpr std::uint64_t sampleSeed = 0x73616d706c657321u;

constexpr char nameBytes[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr char valueBytes[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /.,:=-_@+%";

std::string randomText(Random& random, std::size_t length, const char* bytes, std::size_t count)
{
    std::string text(length, ' ');
    for (char& c : text)
        c = bytes[random.below(count)];
    return text;
}

std::string randomName(Random& random, std::size_t length)
{
    // The - 1 leaves out the literal's terminating NUL. The length must be at least 1, because the
    // first byte is overwritten below.
    std::string name = randomText(random, length, nameBytes, sizeof nameBytes - 1);
    name[0] = static_cast<char>('a' + random.below(26));  // names start with a letter
    return name;
}

// Mostly short values, some up to 60 bytes, as in real configurations; never blank at an end,
// which every parser would trim away.
std::string randomValue(Random& random)
{
    double u = random.unit();
    // Squaring favours short values: u = 0.5 gives 15 bytes and u = 0.9 gives 49. A small u gives
    // an empty value.
    auto length = static_cast<std::size_t>(61.0 * u * u);
    std::string value = randomText(random, length, valueBytes, sizeof valueBytes - 1);
    if (!value.empty() && value.front() == ' ')
        value.front() = '_';
    if (!value.empty() && value.back() == ' ')
        value.back() = '_';
    return value;
}

std::string randomComment(Random& random)
{
    std::string comment = "#";
    std::size_t words = random.between(2, 10);
    for (std::size_t i = 0; i < words; ++i)
        comment += ' ' + randomName(random, random.between(2, 7));
    return comment;
}

// The generator never writes an upper-case byte into a name, so this key exists nowhere.
std::string absentKey(Random& random, const std::string& key)
{
    std::string absent = key;
    // Replacing a byte keeps the length, so a missing key is as long as the present one it came
    // from.
    absent[random.below(absent.size())] = 'Q';
    return absent;
}

// A buffered output file that reports every failure.
class Writer {
public:
    explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "we"), &std::fclose)
    {
        if (!file_)
            throw std::runtime_error("cannot create " + path);
        buffer_.reserve(blockSize);
    }
    void line(const std::string& text)
    {
        buffer_ += text;
        buffer_ += '\n';
        // Counts bytes still in the buffer too, so generate() can compare the size with its target
        // before a flush.
        written_ += text.size() + 1;
        if (buffer_.size() >= blockSize)
            flush();
    }
    std::size_t written() const { return written_; }
    void close()
    {
        flush();
        // release() keeps the deleter from closing the file a second time. The result matters
        // because stdio may write its last bytes only here.
        if (std::fclose(file_.release()) != 0)
            throw std::runtime_error("cannot write a benchmark input");
    }

private:
    static constexpr std::size_t blockSize = 1 << 20;
    void flush()
    {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size())
            throw std::runtime_error("cannot write a benchmark input");
        buffer_.clear();
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    std::string buffer_;
    std::size_t written_ = 0;
};

}  // namespace

Input generate(const Shape& shape, std::size_t sampleCount)
{
    Input input;
    input.path = workPath(std::string(shape.name) + ".conf");
    Random random(contentSeed);
    Random sampler(sampleSeed);
    Writer out(input.path);

    out.line("# " + std::string(shape.name) + ": generated settings");
    std::unordered_set<std::string> keysOfSection;
    // This loop brings input.sections up to shape.sections, so the loop for full sections below
    // adds nothing and the sample lists stay empty.
    if (shape.headersOnly) {
        char header[32];
        for (; input.sections < shape.sections; ++input.sections) {
            std::snprintf(header, sizeof header, "[s%07zu]", input.sections);
            out.line(header);
        }
    }
    // A section count, when given, decides alone. Otherwise the size is tested only between
    // sections, so the file can pass minBytes by part of a section.
    const auto more = [&] {
        return shape.sections != 0 ? input.sections < shape.sections
                                   : out.written() < shape.minBytes;
    };
    while (more()) {
        std::string section =
            randomName(random, random.between(4, 16)) + "." + std::to_string(input.sections);
        ++input.sections;
        out.line("");
        out.line("[" + section + "]");
        if (random.oneIn(4))
            out.line(randomComment(random));
        keysOfSection.clear();
        for (std::size_t i = 0; i < shape.keysPerSection; ++i) {
            std::string key = shape.keyPrefix + randomName(random, random.between(8, 24));
            // A repeated key would make the sampled value ambiguous and input.keys too high, so
            // keysPerSection is an upper limit.
            if (!keysOfSection.insert(key).second)
                continue;
            std::string value = randomValue(random);
            out.line(key + (random.oneIn(8) ? " = " : "=") + value);
            if (random.oneIn(32))
                out.line(randomComment(random));

            // Reservoir sampling: each entry ends up among the samples with equal chance.
            ++input.keys;
            // With 50,000 samples, key 100,000 draws a slot below 100,000 and replaces a sample
            // about half the time.
            if (input.samples.size() < sampleCount)
                input.samples.push_back({section, key, value});
            else if (std::size_t slot = sampler.below(input.keys); slot < sampleCount)
                input.samples[slot] = {section, key, value};
        }
    }
    out.close();
    input.bytes = out.written();

    for (const Entry& present : input.samples)
        input.missingKeys.push_back({present.section, absentKey(sampler, present.key), ""});
    // Numbering goes on after the last section written: after 100 sections, numbered 0 to 99, the
    // first missing one ends in .100.
    for (std::size_t i = 0; i < input.samples.size(); ++i)
        input.missingSections.push_back(
            {randomName(sampler, sampler.between(4, 16)) + "." + std::to_string(input.sections + i),
             input.samples[i].key, ""});
    return input;
}

Shape shapeOf(Size size)
{
    // A minimum size of 0 goes with a section count in the fourth place, which then ends the file.
    switch (size) {
        case Size::small:
            return {"small", 2900, 8};
        case Size::mib1:
            return {"1MiB", scaled(1 * MiB), 64};
        case Size::mib16:
            return {"16MiB", scaled(16 * MiB), 64};
        case Size::mib64:
            return {"64MiB", scaled(64 * MiB), 64};
        case Size::mib128:
            return {"128MiB", scaled(128 * MiB), 64};
        case Size::sections125k:
            return {"125k-sections", 0, 1, scaled(125000)};
        case Size::sections1M:
            return {"1M-sections", 0, 1, scaled(1000000)};
        case Size::keys125k:
            return {"125k-keys", 0, scaled(125000), 1, false, "settings"};
        case Size::keys1M:
            return {"1M-keys", 0, scaled(1000000), 1, false, "settings"};
        case Size::tinySections:
            return {"tiny-sections", 0, 0, scaled(2000000), true};
    }
    throw std::logic_error("unknown input size");
}

const Input& input(Size size)
{
    // Enough samples to spread lookups over the whole large file.
    constexpr std::size_t samples = 50000;
    // The array's length relies on tinySections being the last enumerator. Slots are never reset,
    // so returned references stay good; if generate() throws, the slot stays empty and the next
    // call tries again.
    static std::unique_ptr<Input> generated[static_cast<std::size_t>(Size::tinySections) + 1];
    std::unique_ptr<Input>& slot = generated[static_cast<std::size_t>(size)];
    if (!slot)
        slot = std::make_unique<Input>(generate(shapeOf(size), samples));
    return *slot;
}

const char* sizeName(Size size)
{
    // The pointer outlives the temporary Shape because it refers to a string literal.
    return shapeOf(size).name;
}

}  // namespace bench
