// SPDX-License-Identifier: MIT
// A configuration of 100 MiB with a million keys loads and saves within memory proportional
// to its size. The peak is measured in a forked child whose peak resident size is reset first
// (/proc/self/clear_refs), so that nothing else of the test process counts. Under the
// sanitizers the allocator keeps freed memory in quarantine and pads every block, so the bound
// means nothing there and the test is skipped; the CI runs it in an optimised build (label
// "slow").
#include "test_support.h"

#include <orvautils/ConfParser.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVAUTILS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVAUTILS_SANITIZED 1
#endif
#endif

namespace {

constexpr int kSections = 1000;
constexpr int kKeysPerSection = 1000;
constexpr std::size_t kValueLength = 96;  // lines of 105 bytes: just over 100 MiB in all
constexpr long kBoundFactor = 6;

// Writes the file in the writer's own form and order, so a save gives back the same bytes.
long writeLargeConfiguration(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    char name[32];
    std::string value(kValueLength, 'v');
    for (int s = 0; s < kSections; ++s) {
        std::snprintf(name, sizeof name, "[section%04d]\n", s);
        out << name;
        for (int k = 0; k < kKeysPerSection; ++k) {
            std::snprintf(name, sizeof name, "key%04d=", k);
            std::snprintf(value.data(), 9, "%08d", s * kKeysPerSection + k);
            value[8] = '-';
            out << name << value << '\n';
        }
    }
    out.flush();
    return out ? static_cast<long>(out.tellp()) : -1;
}

// A field of /proc/self/status in bytes (the file gives kB), or -1.
long statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string label;
    long kilobytes = 0;
    while (status >> label) {
        if (label == field && status >> kilobytes)
            return kilobytes * 1024;
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

bool filesEqual(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::string chunkA(1 << 20, '\0');
    std::string chunkB(1 << 20, '\0');
    while (first && second) {
        first.read(chunkA.data(), static_cast<std::streamsize>(chunkA.size()));
        second.read(chunkB.data(), static_cast<std::streamsize>(chunkB.size()));
        if (first.gcount() != second.gcount() ||
            chunkA.compare(0, static_cast<std::size_t>(first.gcount()), chunkB, 0,
                           static_cast<std::size_t>(second.gcount())) != 0)
            return false;
    }
    return first.eof() && second.eof();
}

// In a child: load, query, save; reports the growth of the peak resident size through the
// pipe, or -1 when a call failed.
void loadAndSaveInChild(const std::string& input, const std::string& output, int report)
{
    std::FILE* clearRefs = std::fopen("/proc/self/clear_refs", "we");
    if (clearRefs != nullptr) {
        std::fputs("5", clearRefs);
        std::fclose(clearRefs);
    }
    const long baseline = statusBytes("VmRSS:");
    long growth = -1;
    {
        ORVAUtils::ConfParser parser;
        if (parser.loadFromFile(input.c_str()) == 1 &&
            parser.getString("section0999", "key0999", "").rfind("00999999-v", 0) == 0 &&
            parser.enumSectionKeys("section0500").size() ==
                static_cast<std::size_t>(kKeysPerSection) &&
            parser.saveFile(output.c_str()) == 1)
            growth = statusBytes("VmHWM:") - baseline;
    }
    (void)!::write(report, &growth, sizeof growth);
    ::_exit(0);
}

TEST(LargeConfigNeedsNoSanitizers, LoadsAndSavesWithinMemoryProportionalToItsSize)
{
#ifdef ORVAUTILS_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators make memory use meaningless; the CI runs this "
                    "test in the optimised 'hardening' build";
#endif
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string input = dir / "large.conf";
    const std::string output = dir / "saved.conf";
    const long size = writeLargeConfiguration(input);
    ASSERT_GT(size, 100L << 20);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        loadAndSaveInChild(input, output, report[1]);
    }
    ::close(report[1]);
    long growth = -2;
    const bool reported = ::read(report[0], &growth, sizeof growth) == sizeof growth;
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reported) << "the child ended without a report, status " << status;
    ASSERT_GE(growth, 0) << "loading, querying or saving failed";

    std::printf("peak memory growth %ld MiB for a file of %ld MiB (%.2f times)\n", growth >> 20,
                size >> 20, static_cast<double>(growth) / static_cast<double>(size));
    EXPECT_LT(growth, kBoundFactor * size);
    EXPECT_TRUE(filesEqual(input, output)) << "the saved file differs from the loaded one";
}

}  // namespace
