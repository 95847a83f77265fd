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
// consulted; a user known only to another source is unknown here.
#include "orva_platform.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace {

constexpr const char* kPasswdFile = "/etc/passwd";
constexpr const char* kGroupFile = "/etc/group";
// The longest line of either file, line feed included. A longer line might be the user's, so
// it fails the call rather than being skipped.
constexpr std::size_t kMaxLineLength = 4096;
// The most groups the user may have, primary group included; more fail the call.
constexpr int kMaxGroups = 1024;
// The most variables the environment may hold when the login variables are set.
constexpr std::size_t kMaxEnvironment = 8192;
constexpr int kPasswdFields = 7;  // name:password:uid:gid:gecos:home:shell
constexpr int kGroupFields = 4;   // name:password:gid:member,member,...

template <typename Call>
auto retryOnEintr(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

struct Field {
    const char* text;
    std::size_t length;

    bool is(const char* other) const
    {
        return std::strlen(other) == length && std::memcmp(text, other, length) == 0;
    }
};

// Reads a file line by line through one fixed buffer.
class LineReader {
public:
    explicit LineReader(const char* path)
        : fd_(retryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }))
    {}
    ~LineReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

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

// Splits line at separator into exactly count fields; false when it has another number.
bool split(const Field& line, char separator, Field* fields, int count)
{
    const char* at = line.text;
    const char* const end = line.text + line.length;
    for (int i = 0; i < count; ++i) {
        const char* stop = std::find(at, end, separator);
        fields[i] = {at, static_cast<std::size_t>(stop - at)};
        if (stop == end)
            return i == count - 1;
        at = stop + 1;
    }
    return false;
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

// The first passwd line of the user, as the `files` source takes it.
bool findAccount(const char* user, Account& account)
{
    LineReader reader(kPasswdFile);
    Field line{};
    for (LineReader::Result result; (result = reader.next(line)) != LineReader::Result::kEnd;) {
        if (result == LineReader::Result::kFailed)
            return false;
        Field fields[kPasswdFields];
        if (!split(line, ':', fields, kPasswdFields) || !fields[0].is(user))
            continue;
        unsigned uid = 0;
        unsigned gid = 0;
        if (!parseId(fields[2], uid) || !parseId(fields[3], gid))
            return false;
        std::memcpy(account.passwdLine, line.text, line.length);
        for (int i = 0; i < kPasswdFields; ++i)
            account.fields[i] = {account.passwdLine + (fields[i].text - line.text),
                                 fields[i].length};
        account.uid = uid;
        account.gid = gid;
        return true;
    }
    return false;
}

bool listsMember(const Field& members, const char* user)
{
    const char* at = members.text;
    const char* const end = members.text + members.length;
    for (;;) {
        const char* stop = std::find(at, end, ',');
        if (Field{at, static_cast<std::size_t>(stop - at)}.is(user))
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
// group file cannot be read or the user has more than kMaxGroups.
int userGroups(const char* user, gid_t primary, gid_t* groups)
{
    int count = 0;
    groups[count++] = primary;
    LineReader reader(kGroupFile);
    Field line{};
    for (LineReader::Result result; (result = reader.next(line)) != LineReader::Result::kEnd;) {
        if (result == LineReader::Result::kFailed)
            return -1;
        Field fields[kGroupFields];
        unsigned gid = 0;
        if (!split(line, ':', fields, kGroupFields) || !listsMember(fields[3], user) ||
            !parseId(fields[2], gid))
            continue;
        if (count == kMaxGroups)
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
    const Field values[] = {account.fields[5], account.fields[0], account.fields[0],
                            account.fields[6]};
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
    // A name that cannot be a whole field of either file cannot be matched exactly.
    if (user == nullptr || *user == '\0' || std::strpbrk(user, ":,\n") != nullptr)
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
