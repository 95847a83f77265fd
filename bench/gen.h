// SPDX-License-Identifier: MIT
// The benchmark inputs: configuration files generated from a fixed seed, so every run and every
// implementation reads the same bytes, written once per process into a private directory.
//
// The files use only what every compared parser reads the same way: '#' comment lines (';' is
// no comment to GKeyFile), no line over 200 bytes (inih's limit), no leading blanks (inih reads
// them as continuation lines), no duplicate sections or keys (Boost throws on them), and keys
// and values free of ':', ';', '#', '[', ']', '"' and '\'.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Entry {
    std::string section;
    std::string key;
    std::string value;
};

struct Input {
    std::string path;
    std::size_t bytes = 0;
    std::size_t sections = 0;
    std::size_t keys = 0;
    std::vector<Entry> samples;      // spread evenly at random over the whole file
    std::vector<Entry> missingKeys;  // an existing section with a key it does not have
    std::vector<Entry> missingSections;
};

struct Shape {
    const char* name;      // file name, and the label of its benchmarks
    std::size_t minBytes;  // sections are written until the file holds at least this
    std::size_t keysPerSection;
    std::size_t sections = 0;    // when not 0: exactly this many sections, whatever minBytes says
    bool headersOnly = false;    // lines "[s0000001]" and nothing else
    const char* keyPrefix = "";  // the first bytes of every key
};

// Writes the file of shape into the run's directory and describes it; sampleCount bounds the
// samples and each list of misses.
Input generate(const Shape& shape, std::size_t sampleCount);

enum class Size {
    small,
    mib1,
    mib16,
    mib64,
    mib128,
    sections125k,
    sections1M,
    keys125k,
    keys1M,
    tinySections
};

// The shape of each shared input; the shared inputs: small is a typical service configuration
// (about 100 lines, 10 sections); mib* are that many MiB; sections* that many sections of one
// key each; keys* one section of that many keys, all beginning with the same 8 bytes;
// tinySections 2,000,000 header lines and nothing else (each reduced in a smoke run).
// Generated on first use.
Shape shapeOf(Size size);
const Input& input(Size size);
const char* sizeName(Size size);

}  // namespace bench
