// SPDX-License-Identifier: MIT
#include "process_hooks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace hooks {

std::vector<int> forkFlags;
int forkErrno = 0;
bool reapInFork = false;
Credentials credentials = Credentials::Forward;
std::mutex syslogLock;
std::atomic<pid_t> lastChild{0};
std::atomic<bool> sigchldIgnoredAtFork{false};
std::atomic<bool> noChildWaitAtFork{false};

namespace {

// Static storage starts zeroed, so lines are dropped until setLogFile() gives a path. A plain
// array lets a forked child read the path without allocating.
char logFile[PATH_MAX];
// Lines that found no descriptor free to open the log file with (a test that fills the
// descriptor table), kept in this process's memory; only the parent's reach logLines().
char unwritten[8192];
std::size_t unwrittenLength = 0;

void keepUnwritten(const char* line, std::size_t size)
{
    // The length never exceeds the buffer, so the subtraction cannot wrap. A line that does not
    // fit is dropped whole, never cut.
    if (size > sizeof unwritten - unwrittenLength)
        return;
    std::memcpy(unwritten + unwrittenLength, line, size);
    unwrittenLength += size;
}

// Async-signal-safe apart from vsnprintf: children call it after the fork.
void appendLine(const char* prefix, const char* format, va_list args)
{
    if (logFile[0] == '\0')
        return;
    char line[4096];
    int saved = errno;  // for %m
    std::size_t size = std::strlen(prefix);
    std::memcpy(line, prefix, size);
    errno = saved;
    int length = vsnprintf(line + size, sizeof line - size - 1, format, args);
    if (length < 0)
        return;
    // vsnprintf returns the length the full text would have had, so a long line must be clamped.
    // With "err: " (5 bytes) it gets 4090 bytes and writes at most 4089 characters, ending at
    // index 4093; size becomes 4094, which leaves room for the newline.
    size = std::min(size + static_cast<std::size_t>(length), sizeof line - 2);
    line[size++] = '\n';
    // O_APPEND puts each line at the current end of the file, so parent and children do not
    // overwrite one another. O_CREAT brings the file back after a test or clearLog() unlinks it.
    int fd = ::open(logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        keepUnwritten(line, size);
        return;
    }
    if (::write(fd, line, size) < 0) {
    }
    ::close(fd);
}

void appendFormatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    appendLine("", format, args);
    va_end(args);
}

template <typename Function>
Function* next(const char* name)
{
    // RTLD_NEXT searches the objects after this one; a default lookup would find the hook itself
    // and recurse without end.
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void setLogFile(const std::string& path)
{
    snprintf(logFile, sizeof logFile, "%s", path.c_str());
    unwrittenLength = 0;
}

std::vector<std::string> logLines()
{
    std::vector<std::string> lines;
    // A missing file just fails the stream and gives no lines.
    std::ifstream in(logFile);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::istringstream kept(std::string(unwritten, unwrittenLength));
    for (std::string line; std::getline(kept, line);)
        lines.push_back(line);
    return lines;
}

void clearLog()
{
    ::unlink(logFile);
    unwrittenLength = 0;
}

}  // namespace hooks

// Default visibility: the executable must export these for the library to bind to them.
#define HOOK extern "C" __attribute__((visibility("default")))

HOOK void vsyslog(int priority, const char* format, va_list args)
{
    const std::lock_guard<std::mutex> hold(hooks::syslogLock);
    hooks::appendLine(priority == LOG_ERR ? "err: " : "not-err: ", format, args);
}

HOOK void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Lands in the hook above, which takes the lock once; taking it here as well would deadlock,
    // as the mutex is not recursive.
    vsyslog(priority, format, args);
    va_end(args);
}

// What syslog becomes with _FORTIFY_SOURCE.
HOOK void __syslog_chk(int priority, int /*flag*/, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}

HOOK int OLIBCProcForkEx(int flags)
{
    // Recorded before the forced failure below, so refused forks count too.
    hooks::forkFlags.push_back(flags);
    struct sigaction action {};
    ::sigaction(SIGCHLD, nullptr, &action);
    // sa_handler is meaningful only without SA_SIGINFO; the two handler fields may share storage.
    hooks::sigchldIgnoredAtFork =
        (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
    hooks::noChildWaitAtFork = (action.sa_flags & SA_NOCLDWAIT) != 0;
    if (hooks::forkErrno != 0) {
        errno = hooks::forkErrno;
        return -1;
    }
    static auto* real = hooks::next<int(int)>("OLIBCProcForkEx");
    int pid = real(flags);
    // The child sees 0 here and keeps the previous value in its copy.
    if (pid > 0)
        hooks::lastChild = pid;
    if (pid > 0 && hooks::reapInFork)
        ::waitpid(pid, nullptr, 0);
    return pid;
}

HOOK int InitCredentialsByName(const char* user, int flag)
{
    // Logged before the outcome is chosen, so a failing call leaves its line too.
    hooks::appendFormatted("credentials %s %d", user, flag);
    switch (hooks::credentials) {
        case hooks::Credentials::Succeed:
            // setenv reports success as 0, this call as 1, hence the inversion.
            return setenv("ORVA_TEST_FROM_CREDENTIALS", "set by credentials", 1) == 0 ? 1 : 0;
        case hooks::Credentials::Fail:
            return 0;
        case hooks::Credentials::Forward:
            break;
    }
    static auto* real = hooks::next<int(const char*, int)>("InitCredentialsByName");
    return real(user, flag);
}
