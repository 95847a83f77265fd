// SPDX-License-Identifier: MIT
/// @file
/// @brief ConfParser, a store of named sections of key=value text, loaded from and saved to
/// files.
#pragma once

#include <orvautils/Export.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// @brief Everything that liborvautils declares.
namespace ORVAUtils {

struct SectionTable;

/// @brief A store of named sections of key=value text, loaded from and saved to files.
///
/// The file format: lines of `[section]` headers and `key=value` entries; whole-line comments
/// that begin with `#` or `;`; blanks, tabs and a carriage return around lines, keys and values
/// are trimmed. A key is split at its line's first `=`. Names are case-sensitive byte strings,
/// and sections and keys come back in byte-wise order (unsigned bytes, a prefix first), never
/// in file order. A repeated section, or an entry before the first header, makes a file fail
/// to parse; a repeated key within a section keeps the later line.
///
/// Results are `int`s holding 1 (success, found) or 0. Nothing throws except the standard
/// allocation failure (`std::bad_alloc`).
///
/// Thread-safety: queries (`hasSection`, `getValue`, `getString`, `getInt`, `getOptions`, the
/// two `enum` calls) and saves only read the store and may run on several threads at once. A
/// load, an edit or destruction needs the caller's own exclusion from every other call on the
/// same object. Distinct objects are independent. `ConfParser` is not copyable.
///
/// Example:
/// @code
/// ORVAUtils::ConfParser conf;
/// if (conf.loadFromFile("/etc/appliance/web.conf") == 0)
///     return 1;                                    // missing, unreadable or not parsed
/// int port = conf.getInt("listener", "port", 8080);
/// conf.setValue("listener", "port", port + 1, true);
/// if (conf.saveFile("/etc/appliance/web.conf") == 0)
///     return 1;                                    // not saved, or not known to be durable
/// @endcode
class ORVAUTILS_API ConfParser {
public:
    /// @brief An empty store.
    ConfParser();
    /// @brief A store loaded from @p path, as loadFromFile() does.
    ///
    /// Whenever that load returns 0 it writes "Failed to parse <path>" to standard error
    /// (`(null)` for a null @p path) and the store starts empty: for a file that cannot be
    /// opened or read (missing, a directory, an I/O error) as well as for one that does not
    /// parse, where the loader's own line comes first.
    explicit ConfParser(const char* path);
    /// @brief Frees the store; no file is written.
    virtual ~ConfParser();
    /// @brief Not copyable.
    ConfParser(const ConfParser&) = delete;
    /// @brief Not copyable.
    ConfParser& operator=(const ConfParser&) = delete;

    /// @brief Whether the store has the section.
    /// @return 1 if @p section exists (even with no entries), else 0.
    int hasSection(const std::string& section);
    /// @brief Copies the value of an entry into @p value.
    /// @return 1 if the entry exists; 0 if it does not, and @p value is then left untouched.
    int getValue(const std::string& section, const std::string& key, std::string& value);

    /// @brief Replaces the whole store with the content of the file at @p path.
    ///
    /// Lines of any length are read whole; a line ends at its first NUL byte. The file is
    /// opened close-on-exec.
    /// @return 1 on success. 0 when the file cannot be opened or read (missing, a directory,
    /// an I/O error): the store is then unchanged. 0 also when the file does not parse: the
    /// store is then empty and the reason is on standard error
    /// ("loadFromFile: section name <name> duplicated",
    /// "loadFromFile: current section name is empty").
    int loadFromFile(const char* path);
    /// @brief Appends the lines of the file at @p path to @p lines.
    ///
    /// For a caller that wants a file's text line by line, comments and blank lines included,
    /// which a load drops; loading the store needs no call of it. Each line is kept up to its
    /// first NUL byte, its line feed included.
    /// @return 1 on success; 0 when the file cannot be opened or read, with @p lines then
    /// left as it was.
    int loadFile(const char* path, std::vector<std::string>& lines);
    /// @brief The section name of a header line.
    ///
    /// This and matchKeyValue() are the loader's own grammar, for a caller that classifies
    /// lines itself (those of loadFile(), say) exactly as a load would: the loader trims the
    /// line (TrimString()), skips it if it is empty or begins with `#` or `;`, takes it as a
    /// header if this gives a name, else as an entry if matchKeyValue() returns 1, and ignores
    /// it otherwise.
    /// @return The text between the brackets of `[name]` (not trimmed), or "" when @p line is
    /// no header.
    std::string matchSection(std::string line);
    /// @brief Splits an entry line at its first `=` into a trimmed key and value.
    ///
    /// It does not tell comments or headers apart: see matchSection() for the loader's order.
    /// @return 1 with @p key and @p value set; 0 when @p line has no `=` or an empty key.
    int matchKeyValue(std::string line, std::string& key, std::string& value);

    /// @brief The value of an entry as text.
    /// @return The stored value, or @p defaultValue when the entry does not exist.
    std::string getString(const std::string& section, const std::string& key,
                          const std::string& defaultValue);
    /// @brief The value of an entry as an integer.
    ///
    /// The value is read as `strtol` does in base 10 (leading white space, an optional sign,
    /// digits up to the first non-digit; no digits give 0) and clamped to the range of `int`.
    /// @return That number, or @p defaultValue only when the entry does not exist.
    int getInt(const std::string& section, const std::string& key, int defaultValue);
    /// @brief Splits the value of an entry on any byte of @p delimiters into @p options.
    ///
    /// @p options is cleared first; empty pieces are dropped and pieces are not trimmed.
    /// @return 1 when at least one piece was found; 0 when the entry does not exist or holds
    /// delimiters only.
    int getOptions(const std::string& section, const std::string& key,
                   const std::string& delimiters, std::vector<std::string>& options);
    /// @brief The names of all sections, in byte-wise order.
    std::vector<std::string> enumSections();
    /// @brief The keys of a section, in byte-wise order; none for a missing section.
    std::vector<std::string> enumSectionKeys(const std::string& section);

    /// @brief Adds an empty section (in memory only).
    /// @return 1 if the section was added, 0 if it already existed (it is then unchanged).
    int createSection(const std::string& section);
    /// @brief Sets an entry's text (in memory only; names and value are stored byte for byte).
    ///
    /// An existing entry is overwritten whatever @p createIfMissing says; a missing section
    /// or key is created only if @p createIfMissing is true.
    void setValue(const std::string& section, const std::string& key, const std::string& value,
                  bool createIfMissing);
    /// @brief Sets an entry to @p value written as decimal text, as the text overload does.
    void setValue(const std::string& section, const std::string& key, int value,
                  bool createIfMissing);
    /// @brief Removes a section and its entries (in memory only); a missing one is ignored.
    void removeSection(const std::string& section);
    /// @brief Removes the entries of a section but keeps the section (in memory only).
    void emptySection(const std::string& section);

    /// @brief Writes the store to @p file at its position.
    ///
    /// Sections in byte-wise order, each as a line `[name]` followed by its entries as lines
    /// `key=value`; every line ends with one line feed, and an empty store writes nothing. The
    /// stream's lock is held for the whole text; the stream is neither flushed, repositioned
    /// nor closed. A store whose text would not read back as the same sections, keys and
    /// values (a line feed or NUL byte in a name or value, an empty section name, a key that
    /// is empty, holds `=`, begins with `#` or `;`, or begins or ends with a blank, or an entry
    /// that would read as a header) is refused before anything is written: one line on
    /// standard error that begins with "saveFile: " names the section and the key, never the
    /// value.
    /// @return 1 on success; 0 on a refusal, or when the stream's error indicator is set after
    /// writing.
    int saveFile(FILE* file);
    /// @brief Writes the store to the file at @p path, replacing it atomically where it can.
    ///
    /// The text is as saveFile(FILE*) writes it, and the same stores are refused (nothing
    /// written, the file left as it was). A regular file, or a missing one, is replaced by
    /// writing a temporary file `.<name>.tmp-XXXXXX` in the same directory, syncing it,
    /// giving it the old file's owner, group, access ACL (or none), mode and SELinux label,
    /// renaming it over the file and syncing the directory, so that a crash leaves the old
    /// text or the new one, never a mix. A symbolic link is followed and stays a link, except
    /// in a sticky directory that others may write to, where only a link owned by this
    /// process's filesystem user or by the directory's owner is followed (otherwise the save
    /// fails and writes nothing); in such a directory an existing FIFO or regular file of
    /// another user is not written either. Once the directory is found, every later step acts
    /// through one descriptor of it, so a path component swapped meanwhile cannot redirect
    /// any of them. Where the file cannot be replaced (not a regular file, a directory that
    /// refuses a new file, an owner, ACL or label that cannot be kept, a refused rename), it
    /// is written in place; a regular file then has the new length checked against the
    /// file-size limit (EFBIG, file untouched) and reserved where its file system can reserve
    /// space, then it is overwritten, cut to the new length and synced. A file that this
    /// process may not write is never replaced.
    /// @return 1 when the whole text reached the file. 0 on a refusal, or when the file cannot
    /// be opened or created, or a write, the sync or the close fails (a full disk, an I/O
    /// error); a failure before the rename leaves the file as it was. 0 after the rename
    /// means the new text is in place but not known to be durable (the directory's sync
    /// failed).
    int saveFile(const char* path);

private:
    /// The library's own tools load text already in memory as loadFromFile loads a file.
    friend int loadFromText(ConfParser& store, std::string_view text);

    std::unique_ptr<SectionTable> table_;
};

}  // namespace ORVAUtils
