// Saving the store: "[name]" and "key=value" lines in table order, each ended by a line feed.
// A store whose text would not read back as the same structure is refused before anything
// is written.
#include "conf/atomic_write.h"
#include "conf/table.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace ORVAUtils {

namespace {

// Pieces are gathered into chunks of this size, so writing costs one call per chunk.
constexpr std::size_t kChunkSize = 256 * 1024;

// The bytes that the loader trims from lines, keys and values.
constexpr std::string_view kTrimBytes{" \t\r\n"};

bool isTrimByte(char byte)
{
    return kTrimBytes.find(byte) != std::string_view::npos;
}

bool holdsLineFeedOrNul(const std::string& text)
{
    return std::memchr(text.data(), '\n', text.size()) != nullptr ||
           std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// Why the header "[name]" would not read back as the section name, or nullptr.
const char* sectionProblem(const std::string& name)
{
    if (name.empty())
        return "the section name is empty";
    if (holdsLineFeedOrNul(name))
        return "the section name holds a line feed or NUL byte";
    return nullptr;
}

// Why the line "key=value" would not read back as an entry with this key and the value
// (trimmed), or nullptr. The loader trims the line, skips it as a comment when it begins
// with '#' or ';', takes it as a header when it begins with '[' and ends with ']', and
// otherwise splits it at its first '=' and trims both sides.
const char* entryProblem(const std::string& key, const std::string& value)
{
    if (key.empty())
        return "the key is empty";
    if (holdsLineFeedOrNul(key))
        return "the key holds a line feed or NUL byte";
    if (key.find('=') != std::string::npos)
        return "the key holds '='";
    if (key.front() == '#' || key.front() == ';')
        return "the key begins with a comment character";
    if (isTrimByte(key.front()) || isTrimByte(key.back()))
        return "the key begins or ends with a space, tab, CR or LF";
    if (holdsLineFeedOrNul(value))
        return "the value holds a line feed or NUL byte";
    // The trimmed line ends where the value ends once its trailing blanks are gone.
    const std::size_t valueEnd = value.find_last_not_of(kTrimBytes);
    if (key.front() == '[' && valueEnd != std::string::npos && value[valueEnd] == ']')
        return "the line would read as a section header";
    return nullptr;
}

struct Unsaveable {
    const std::string* section;
    const std::string* key;  // nullptr when the section name itself is the problem
    const char* reason;
};

std::optional<Unsaveable> findUnsaveable(const SectionMap& sections)
{
    for (const auto& [name, keys] : sections) {
        if (const char* reason = sectionProblem(name))
            return Unsaveable{&name, nullptr, reason};
        for (const auto& [key, value] : keys)
            if (const char* reason = entryProblem(key, value))
                return Unsaveable{&name, &key, reason};
    }
    return std::nullopt;
}

// A name as it can stand in a message line: bytes outside printable ASCII, and the quote and
// backslash that would make it ambiguous, as \xHH.
std::string printable(const std::string& name)
{
    std::string text;
    for (const char byte : name) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7f && byte != '\'' && byte != '\\') {
            text += byte;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", code);
            text += escaped;
        }
    }
    return text;
}

// Prints one line naming the offending section and key. Never the value: it may be a secret.
bool refuseUnsaveable(const SectionMap& sections)
{
    const std::optional<Unsaveable> problem = findUnsaveable(sections);
    if (!problem)
        return false;
    const std::string section = printable(*problem->section);
    if (problem->key == nullptr)
        std::fprintf(stderr, "saveFile: section '%s': %s; nothing saved\n", section.c_str(),
                     problem->reason);
    else
        std::fprintf(stderr, "saveFile: section '%s' key '%s': %s; nothing saved\n",
                     section.c_str(), printable(*problem->key).c_str(), problem->reason);
    return true;
}

// Gathers pieces into chunks for the sink; a piece of a chunk's size or more goes on its own.
// After the sink's first failure everything is dropped.
class ChunkedText {
public:
    explicit ChunkedText(const TextSink& sink) : sink_(sink) { chunk_.reserve(kChunkSize); }

    void add(std::string_view piece)
    {
        if (chunk_.size() + piece.size() > kChunkSize)
            flush();
        if (failed_)
            return;
        if (piece.size() >= kChunkSize)
            failed_ = !sink_(piece);
        else
            chunk_.append(piece);
    }

    // Hands over what is left; true when every piece was written.
    bool finish()
    {
        flush();
        return !failed_;
    }

private:
    void flush()
    {
        if (!failed_ && !chunk_.empty())
            failed_ = !sink_(chunk_);
        chunk_.clear();
    }

    const TextSink& sink_;
    std::string chunk_;
    bool failed_ = false;
};

bool writeText(const SectionMap& sections, const TextSink& sink)
{
    ChunkedText text(sink);
    for (const auto& [name, keys] : sections) {
        text.add("[");
        text.add(name);
        text.add("]\n");
        for (const auto& [key, value] : keys) {
            text.add(key);
            text.add("=");
            text.add(value);
            text.add("\n");
        }
    }
    return text.finish();
}

// Holds the stream's lock for the whole text, so that no other thread's output falls
// within it.
class StreamLock {
public:
    explicit StreamLock(FILE* file) : file_(file) { flockfile(file_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    ~StreamLock() { funlockfile(file_); }

private:
    FILE* file_;
};

}  // namespace

int ConfParser::saveFile(FILE* file)
{
    if (refuseUnsaveable(table_->sections))
        return 0;
    const StreamLock lock(file);
    writeText(table_->sections, [file](std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    });
    return std::ferror(file) ? 0 : 1;
}

int ConfParser::saveFile(const char* path)
{
    if (path == nullptr || refuseUnsaveable(table_->sections))
        return 0;
    const SectionMap& sections = table_->sections;
    return replaceFile(path, [&sections](const TextSink& sink) { return writeText(sections, sink); })
               ? 1
               : 0;
}

}  // namespace ORVAUtils
