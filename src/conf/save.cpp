// SPDX-License-Identifier: MIT
// Saving the store: "[name]" and "key=value" lines in table order, each ended by a line feed.
// The whole text is formatted in memory first, so a store whose text would not read back as
// the same structure is refused before anything is written.
#include "conf/atomic_write.h"
#include "conf/table.h"
#include "text/trim.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ORVAUtils {

namespace {

// Lines are gathered into chunks of this size, so writing costs one call per chunk.
constexpr std::size_t kChunkSize = 1 << 20;

// A plain loop without early exit: it vectorises, and a call per short name would cost more.
bool holdsLineFeedOrNul(std::string_view text)
{
    unsigned char found = 0;
    for (const char byte : text)
        found |= static_cast<unsigned char>((byte == '\n') | (byte == '\0'));
    return found != 0;
}

// Why the header "[name]" would not read back as the section name, or nullptr.
const char* sectionProblem(std::string_view name)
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
const char* entryProblem(std::string_view key, std::string_view value)
{
    if (key.empty())
        return "the key is empty";
    if (holdsLineFeedOrNul(key))
        return "the key holds a line feed or NUL byte";
    if (key.find('=') != std::string_view::npos)
        return "the key holds '='";
    if (key.front() == '#' || key.front() == ';')
        return "the key begins with a comment character";
    if (IsTrimByte(key.front()) || IsTrimByte(key.back()))
        return "the key begins or ends with a space, tab, CR or LF";
    if (holdsLineFeedOrNul(value))
        return "the value holds a line feed or NUL byte";
    // The trimmed line ends where the trimmed value ends (or with the '=').
    const std::string_view trimmedValue = TrimView(value);
    if (key.front() == '[' && !trimmedValue.empty() && trimmedValue.back() == ']')
        return "the line would read as a section header";
    return nullptr;
}

// A name as it can stand in a message line: bytes outside printable ASCII, and the quote and
// backslash that would make it ambiguous, as \xHH.
std::string printable(std::string_view name)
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

// One line naming the section and the key (nullptr: the section name is at fault). Never the
// value: it may be a secret.
void reportUnsaveable(const std::string& section, const std::string* key, const char* reason)
{
    if (key == nullptr)
        std::fprintf(stderr, "saveFile: section '%s': %s; nothing saved\n",
                     printable(section).c_str(), reason);
    else
        std::fprintf(stderr, "saveFile: section '%s' key '%s': %s; nothing saved\n",
                     printable(section).c_str(), printable(*key).c_str(), reason);
}

// Text gathered line by line into chunks of about kChunkSize bytes; a longer line gets a
// chunk of its own, so no byte is copied twice.
class ChunkedText {
public:
    void addLine(std::initializer_list<std::string_view> pieces)
    {
        std::size_t size = 1;  // the line feed
        for (const std::string_view piece : pieces)
            size += piece.size();
        if (chunks_.empty() || chunks_.back().size() + size > chunks_.back().capacity()) {
            chunks_.emplace_back();
            chunks_.back().reserve(std::max(size, kChunkSize));
        }
        std::string& chunk = chunks_.back();
        for (const std::string_view piece : pieces)
            chunk.append(piece);
        chunk += '\n';
    }

    std::vector<std::string> release() { return std::move(chunks_); }

private:
    std::vector<std::string> chunks_;
};

// The store's text in the writer's form, or nullopt, after one line on stderr, when a line
// would not read back as written.
std::optional<std::vector<std::string>> formatStore(const SectionMap& sections)
{
    ChunkedText text;
    for (const auto& [name, keys] : sections) {
        if (const char* reason = sectionProblem(name)) {
            reportUnsaveable(name, nullptr, reason);
            return std::nullopt;
        }
        text.addLine({"[", name, "]"});
        for (const auto& [key, value] : keys) {
            if (const char* reason = entryProblem(key, value)) {
                reportUnsaveable(name, &key, reason);
                return std::nullopt;
            }
            text.addLine({key, "=", value});
        }
    }
    return text.release();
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
    const std::optional<std::vector<std::string>> chunks = formatStore(table_->sections);
    if (!chunks)
        return 0;
    const StreamLock lock(file);
    for (const std::string& chunk : *chunks)
        if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size())
            break;
    return std::ferror(file) ? 0 : 1;
}

int ConfParser::saveFile(const char* path)
{
    if (path == nullptr)
        return 0;
    const std::optional<std::vector<std::string>> chunks = formatStore(table_->sections);
    return chunks && replaceFile(path, *chunks) ? 1 : 0;
}

}  // namespace ORVAUtils
