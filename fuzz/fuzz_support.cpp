// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

// Writes to the descriptor rather than through stderr, so the message gets out even while
// captureStderr has stderr pointed at memory. abort skips static destructors, so the scratch
// directory and its files remain after a violation.
void propertyViolated(const char* property, const char* file, int line)
{
    dprintf(STDERR_FILENO, "%s:%d: property violated: %s\n", file, line, property);
    std::abort();
}

// Rebuilds the parser's content through its public calls, checking on the way that the
// enumerations and lookups agree with each other.
Store snapshot(ORVAUtils::ConfParser& parser)
{
    Store store;
    const std::vector<std::string> sections = parser.enumSections();
    // Searches for a neighbour pair whose first name is not less than the second; finding none
    // proves strictly ascending order without duplicates. "a", "ab", "b" passes, "a", "a" does
    // not.
    FUZZ_REQUIRE(std::adjacent_find(sections.begin(), sections.end(), std::greater_equal<>()) ==
                 sections.end());
    for (const std::string& section : sections) {
        FUZZ_REQUIRE(parser.hasSection(section) == 1);
        // operator[] adds the section before its keys are read, so a section without keys still
        // appears in the snapshot.
        std::map<std::string, std::string>& entries = store[section];
        const std::vector<std::string> keys = parser.enumSectionKeys(section);
        FUZZ_REQUIRE(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) ==
                     keys.end());
        for (const std::string& key : keys) {
            std::string value;
            FUZZ_REQUIRE(parser.getValue(section, key, value) == 1);
            entries.emplace(key, value);
        }
    }
    return store;
}

namespace {

// tmpfs where there is one: the save path fsyncs every file it writes.
std::string scratchBase()
{
    if (const char* tmpdir = std::getenv("TMPDIR"))
        return tmpdir;
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// Holds plain files directly under path_: the destructor unlinks names without descending, and
// rmdir removes only an empty directory.
class ScratchDirectory {
public:
    ScratchDirectory() : path_(scratchBase() + "/orvautils-fuzz-XXXXXX")
    {
        // mkdtemp replaces the X characters inside path_ itself, so path_ holds the real name
        // afterwards.
        if (mkdtemp(path_.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~ScratchDirectory()
    {
        for (const std::string& name : directoryEntries(path_))
            unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openOrAbort(const std::string& path, const char* mode)
{
    File file(std::fopen(path.c_str(), mode));
    if (!file) {
        std::perror(path.c_str());
        std::abort();
    }
    return file;
}

}  // namespace

const std::string& scratchDirectory()
{
    // Made on first use and shared by all later calls in the process, so files left by one input
    // are still there for the next unless removed or overwritten.
    static const ScratchDirectory directory;
    return directory.path();
}

std::string scratchPath(const std::string& name)
{
    return scratchDirectory() + "/" + name;
}

void writeFile(const std::string& path, const std::string& content)
{
    File file = openOrAbort(path, "we");
    FUZZ_REQUIRE(std::fwrite(content.data(), 1, content.size(), file.get()) == content.size());
    // Buffered bytes may reach the file only at close, so a full disk can show up here first.
    // release() gives up ownership, or FileCloser would close the stream a second time.
    FUZZ_REQUIRE(std::fclose(file.release()) == 0);
}

std::string readFile(const std::string& path)
{
    File file = openOrAbort(path, "re");
    std::string content;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        content.append(buffer, got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    FUZZ_REQUIRE(std::ferror(file.get()) == 0);
    return content;
}

std::vector<std::string> directoryEntries(const std::string& dir)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(dir.c_str()), closedir);
    FUZZ_REQUIRE(stream != nullptr);
    while (const dirent* entry = readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    // readdir gives no particular order, so sorting lets callers compare the result with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// stderr pointed at a memory stream for as long as it lives; restored on every path.
class StderrRedirect {
public:
    StderrRedirect() : memory_(open_memstream(&buffer_, &size_)), saved_(stderr)
    {
        FUZZ_REQUIRE(memory_ != nullptr);
        stderr = memory_;
    }
    // After finish() memory_ is null and only the buffer is left to free; if the action threw, the
    // stream is closed here first, since closing still updates buffer_.
    ~StderrRedirect()
    {
        stderr = saved_;
        if (memory_ != nullptr)
            std::fclose(memory_);
        std::free(buffer_);
    }
    // The memory stream keeps the addresses of buffer_ and size_, so the object must stay where it
    // was built.
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;

    // Ends the redirection; the memory stream's buffer is complete once it is closed.
    std::string finish()
    {
        stderr = saved_;
        // Called at most once, as memory_ is null afterwards.
        std::fclose(memory_);
        memory_ = nullptr;
        return std::string(buffer_, size_);
    }

private:
    // Declared before memory_, so that both initial values are in place before open_memstream
    // receives the addresses.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    FILE* memory_;
    FILE* saved_;
};

}  // namespace

std::string captureStderr(const std::function<void()>& action)
{
    // If action throws, the destructor puts stderr back and the captured text is dropped.
    StderrRedirect redirect;
    action();
    return redirect.finish();
}

}  // namespace fuzz
