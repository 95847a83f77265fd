// SPDX-License-Identifier: MIT
// Stand-in for liborvacredentials.so.6: switches the calling process for good to a named user.
//
// The order is supplementary groups, then gid, then uid (each later step needs the privilege the
// earlier ones still have), every result is checked, and the outcome is verified afterwards.
// Any failure or doubt returns 0; the caller must then not go on as if switched.
//
// It runs in a child forked from a caller that may have threads, where a lock that another
// thread held at the fork stays held for good. So it makes no name-service call (those take
// the C library's locks and may load modules) and allocates nothing: it reads the passwd and
// group files itself with open, read and close, into fixed buffers. Only the `files` source is
// consulted; a user known only to another source is unknown here. Where the C library's reading
// of a line decides whose entry or group it is, the reading here is the same, and where it
// cannot be told plainly (a malformed entry of the user, an odd gid of one of its groups), the
// call fails: a switch is to the ids the system's own lookup finds, or it does not happen.
#include "orva_platform.h"

// The EINTR retry of the library's own sources: header-only, allocating nothing.
#include "common/retry.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

using ORVAUtils::retryOnEintr;

constexpr const char* kPasswdFile = "/etc/passwd";
constexpr const char* kGroupFile = "/etc/group";
// The longest line of either file, line feed included. A longer line might be the user's, so
// it fails the call rather than being skipped.
constexpr std::size_t kMaxLineLength = 4096;
// The most groups the user may have, primary group included; more fail the call.
constexpr int kMaxGroups = 1024;
// The most variables the environment may hold when the login variables are set.
constexpr std::size_t kMaxEnvironment = 8192;

enum PasswdField {
    kPasswdName,
    kPasswdPassword,
    kPasswdUid,
    kPasswdGid,
    kPasswdGecos,
    kPasswdHome,
    kPasswdShell,
    kPasswdFields
};
enum GroupField { kGroupName, kGroupPassword, kGroupGid, kGroupMembers, kGroupFields };

struct Field {
    const char* text;
    std::size_t length;

    bool is(const char* other) const
    {
        return std::strlen(other) == length && std::memcmp(text, other, length) == 0;
    }
    bool contains(char c) const { return std::memchr(text, c, length) != nullptr; }
};

// Reads a file line by line through one fixed buffer of kMaxLineLength.
class BoundedLineReader {
public:
    explicit BoundedLineReader(const char* path)
        : fd_(retryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }))
    {}
    ~BoundedLineReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BoundedLineReader(const BoundedLineReader&) = delete;
    BoundedLineReader& operator=(const BoundedLineReader&) = delete;

    enum class Result { kLine, kEnd, kFailed };

    // The next line, without its line feed. kFailed: the file cannot be read, or a line is
    // longer than kMaxLineLength.
    Result next(Field& line)
    {
        if (fd_ < 0)
            return Result::kFailed;
        for (;;) {
            const char* start = buffer_ + begin_;
            const void* feed = std::memchr(start, '\n', end_ - begin_);
            if (feed != nullptr) {
                line = {start, static_cast<std::size_t>(static_cast<const char*>(feed) - start)};
                begin_ += line.length + 1;
                return Result::kLine;
            }
            if (atEnd_) {
                if (begin_ == end_)
                    return Result::kEnd;
                line = {start, end_ - begin_};  // a last line without a line feed
                begin_ = end_;
                return Result::kLine;
            }
            std::memmove(buffer_, start, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (end_ == sizeof buffer_)
                return Result::kFailed;
            const ssize_t got =
                retryOnEintr([&] { return ::read(fd_, buffer_ + end_, sizeof buffer_ - end_); });
            if (got < 0)
                return Result::kFailed;
            atEnd_ = got == 0;
            end_ += static_cast<std::size_t>(got);
        }
    }

private:
    int fd_;
    char buffer_[kMaxLineLength];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

// The C library's `files` source reads both files with its string functions and isspace in
// the C locale. What follows reads them as it does wherever its reading decides whose entry or
// group a line is, so that a switch is never to ids other than the system's own lookup finds.
bool isBlank(char c)
{
    return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr;
}

Field withoutLeadingBlanks(Field field)
{
    while (field.length > 0 && isBlank(*field.text)) {
        ++field.text;
        --field.length;
    }
    return field;
}

// The line up to its first NUL byte, the part the string functions see.
Field visiblePart(const Field& line)
{
    const void* nul = std::memchr(line.text, '\0', line.length);
    if (nul == nullptr)
        return line;
    return {line.text, static_cast<std::size_t>(static_cast<const char*>(nul) - line.text)};
}

// Splits line at colons into at most count fields, the last one holding the rest of the line,
// colons included, as the C library takes a passwd line's shell and a group line's members.
// Returns the number of fields.
int splitAtColons(const Field& line, Field* fields, int count)
{
    const char* at = line.text;
    const char* const end = line.text + line.length;
    for (int i = 0; i < count; ++i) {
        const char* stop = i == count - 1 ? end : std::find(at, end, ':');
        fields[i] = {at, static_cast<std::size_t>(stop - at)};
        if (stop == end)
            return i + 1;
        at = stop + 1;
    }
    return count;
}

// A decimal id; false for anything else, and for the value -1 that no id may have.
bool parseId(const Field& field, unsigned& id)
{
    if (field.length == 0 || field.length > 10)
        return false;
    unsigned long value = 0;
    for (std::size_t i = 0; i < field.length; ++i) {
        if (field.text[i] < '0' || field.text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(field.text[i] - '0');
    }
    if (value >= 0xffffffffUL)
        return false;
    id = static_cast<unsigned>(value);
    return true;
}

// The user's passwd line: a copy of it, its fields (pointing into the copy) and its ids.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    char passwdLine[kMaxLineLength];
    Field fields[kPasswdFields];
};

// A passwd line's name as the C library reads it: after leading blanks, up to the first colon.
// Comment lines need no rule of their own: no user name taken here begins with '#'.
Field passwdName(const Field& line)
{
    const Field visible = withoutLeadingBlanks(visiblePart(line));
    const char* colon = std::find(visible.text, visible.text + visible.length, ':');
    return {visible.text, static_cast<std::size_t>(colon - visible.text)};
}

// The user's account from line, which must be plainly well formed: no leading blank, no NUL
// byte, exactly seven fields, decimal ids. The C library reads any other line differently
// (the shell as all that follows the sixth colon, a missing field as empty, a line with leading
// blanks with its tail repeated) or skips it for a later line of the same name.
bool parseAccount(const Field& line, Account& account)
{
    Field fields[kPasswdFields];
    unsigned uid = 0;
    unsigned gid = 0;
    if (isBlank(line.text[0]) || visiblePart(line).length != line.length ||
        splitAtColons(line, fields, kPasswdFields) != kPasswdFields ||
        fields[kPasswdShell].contains(':') || !parseId(fields[kPasswdUid], uid) ||
        !parseId(fields[kPasswdGid], gid))
        return false;
    std::memcpy(account.passwdLine, line.text, line.length);
    for (int i = 0; i < kPasswdFields; ++i)
        account.fields[i] = {account.passwdLine + (fields[i].text - line.text), fields[i].length};
    account.uid = uid;
    account.gid = gid;
    return true;
}

// The first passwd line whose name is the user decides, well formed or not.
bool findAccount(const char* user, Account& account)
{
    BoundedLineReader reader(kPasswdFile);
    Field line{};
    for (BoundedLineReader::Result result;
         (result = reader.next(line)) != BoundedLineReader::Result::kEnd;) {
        if (result == BoundedLineReader::Result::kFailed)
            return false;
        if (passwdName(line).is(user))
            return parseAccount(line, account);
    }
    return false;
}

// Whether members (a group line's text after its third colon) lists the user, read as the C
// library reads it: split at commas, each member without its leading blanks.
bool listsMember(const Field& members, const char* user)
{
    const char* at = members.text;
    const char* const end = members.text + members.length;
    for (;;) {
        const char* stop = std::find(at, end, ',');
        if (withoutLeadingBlanks({at, static_cast<std::size_t>(stop - at)}).is(user))
            return true;
        if (stop == end)
            return false;
        at = stop + 1;
    }
}

// Sorts groups[0, count) and drops repeats; returns the new count.
int sortedUnique(gid_t* groups, int count)
{
    std::sort(groups, groups + count);
    return static_cast<int>(std::unique(groups, groups + count) - groups);
}

// The primary group and every group that lists the user as a member, sorted; -1 when the
// group file cannot be read, the user has more than kMaxGroups, or a group that lists the user
// has a gid that is not plain decimal (which the C library may read as another number).
// Every line counts, comment lines too, as for the C library's own group list.
int userGroups(const char* user, gid_t primary, gid_t* groups)
{
    int count = 0;
    groups[count++] = primary;
    BoundedLineReader reader(kGroupFile);
    Field line{};
    for (BoundedLineReader::Result result;
         (result = reader.next(line)) != BoundedLineReader::Result::kEnd;) {
        if (result == BoundedLineReader::Result::kFailed)
            return -1;
        Field fields[kGroupFields];
        if (splitAtColons(visiblePart(line), fields, kGroupFields) != kGroupFields ||
            !listsMember(fields[kGroupMembers], user))
            continue;
        unsigned gid = 0;
        if (!parseId(fields[kGroupGid], gid) || count == kMaxGroups)
            return -1;
        groups[count++] = gid;
    }
    return sortedUnique(groups, count);
}

// The process's supplementary groups (at most kMaxGroups) plus its gid, sorted, in groups of
// kMaxGroups + 1; -1 on failure.
int currentGroups(gid_t gid, gid_t* groups)
{
    const int count = ::getgroups(kMaxGroups, groups);
    if (count < 0)
        return -1;
    groups[count] = gid;
    return sortedUnique(groups, count + 1);
}

bool idsAre(uid_t uid, gid_t gid)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
        return false;
    return ruid == uid && euid == uid && suid == uid && rgid == gid && egid == gid && sgid == gid;
}

// For a non-root user every way back to root must be refused.
bool rootIsOutOfReach(uid_t uid, gid_t gid)
{
    if (uid == 0)
        return true;
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::setresuid(0, 0, 0) == 0)
        return false;
    if (gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0 || ::setresgid(0, 0, 0) == 0))
        return false;
    return true;
}

// The login variables' texts and the environment array that environ points to afterwards:
// static, because the program is executed with them after this call has returned. The call
// runs in a child of a single thread, so nothing else uses them meanwhile.
struct LoginEnvironment {
    char texts[2 * kMaxLineLength + 32];  // NAME=value of each (the name twice), NUL-terminated
    char* entries[kMaxEnvironment + 1];
};
LoginEnvironment loginEnvironment;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

const char* const kLoginNames[] = {"HOME", "USER", "LOGNAME", "SHELL"};

bool isLoginVariable(const char* entry)
{
    return std::any_of(std::begin(kLoginNames), std::end(kLoginNames), [&](const char* name) {
        const std::size_t length = std::strlen(name);
        return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
    });
}

// Sets HOME, USER, LOGNAME and SHELL from the account, as setenv would but without
// allocating: environ then points to a copy of its entries, the old login variables left out
// and the new ones added. False when the environment has more than kMaxEnvironment entries.
bool setLoginVariables(const Account& account)
{
    LoginEnvironment& out = loginEnvironment;
    std::size_t count = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (isLoginVariable(*entry))
            continue;
        if (count == kMaxEnvironment - 4)
            return false;
        out.entries[count++] = *entry;
    }
    const Field values[] = {account.fields[kPasswdHome], account.fields[kPasswdName],
                            account.fields[kPasswdName], account.fields[kPasswdShell]};
    char* text = out.texts;
    for (int i = 0; i < 4; ++i) {
        out.entries[count++] = text;
        const std::size_t nameLength = std::strlen(kLoginNames[i]);
        std::memcpy(text, kLoginNames[i], nameLength);
        text[nameLength] = '=';
        std::memcpy(text + nameLength + 1, values[i].text, values[i].length);
        text += nameLength + 1 + values[i].length;
        *text++ = '\0';
    }
    out.entries[count] = nullptr;
    environ = out.entries;
    return true;
}

// The scratch space of one call; static for the same reason as the login environment, and
// so that the child's stack need not hold it.
struct Scratch {
    Account account;
    gid_t wanted[kMaxGroups];
    gid_t have[kMaxGroups + 1];
};
Scratch scratch;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

extern "C" int InitCredentialsByName(const char* user, int flag)
{
    // A name that cannot be a whole field of either file cannot be matched exactly, and the C
    // library's lookup finds no name that begins with '#' (a comment), '+' or '-' (entries of
    // the compat source), or a blank (skipped before the name).
    if (user == nullptr || *user == '\0' || std::strchr("#+-", *user) != nullptr ||
        isBlank(*user) || std::strpbrk(user, ":,\n") != nullptr)
        return 0;
    Account& account = scratch.account;
    if (!findAccount(user, account))
        return 0;
    const uid_t uid = account.uid;
    const gid_t gid = account.gid;

    const int wanted = userGroups(user, gid, scratch.wanted);
    if (wanted < 0 || ::setgroups(static_cast<std::size_t>(wanted), scratch.wanted) != 0 ||
        ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
        return 0;

    const int have = currentGroups(gid, scratch.have);
    if (!idsAre(uid, gid) || have != wanted ||
        !std::equal(scratch.have, scratch.have + have, scratch.wanted) ||
        !rootIsOutOfReach(uid, gid))
        return 0;
    if (flag != 0 && !setLoginVariables(account))
        return 0;
    return 1;
}
