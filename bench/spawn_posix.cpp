// SPDX-License-Identifier: MIT
// The baselines: what a caller writes by hand with posix_spawn, or with fork and execv. The
// two capture with the same poll loop, so that what fork costs against posix_spawn shows.
#include "spawner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

extern char** environ;

namespace bench {
namespace {

int exitStatus(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pipe whose ends are closed on exec and on destruction.
struct Pipe {
    std::array<int, 2> ends{-1, -1};
    Pipe() { (void)::pipe2(ends.data(), O_CLOEXEC); }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return ends[0] >= 0; }
    void closeEnd(int which)
    {
        if (ends[which] >= 0)
            ::close(ends[which]);
        ends[which] = -1;
    }
};

// Reads every open pipe to its end, 64 KiB at a time, into its string.
void drain(Pipe* pipes[], std::string* texts[], std::size_t count)
{
    std::array<char, 64 * 1024> block;
    std::array<pollfd, 2> watched{};
    std::size_t open = count;
    while (open > 0) {
        for (std::size_t i = 0; i < count; ++i)
            watched[i] = {pipes[i]->ends[0], POLLIN, 0};
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            ssize_t got = ::read(watched[i].fd, block.data(), block.size());
            if (got > 0) {
                texts[i]->append(block.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                pipes[i]->closeEnd(0);
                --open;
            }
        }
    }
}

// Starts argv with standard output (and standard error when err is set) on the pipes' write
// ends: the child's pid, or -1.
using Starter = pid_t (*)(const char* const* argv, Pipe& out, Pipe* err);

// Captures what the child that start starts writes, and waits for it.
int captureWith(Starter start, const char* const* argv, bool both, bool reuse, Captured& captured)
{
    Pipe out;
    std::optional<Pipe> err;
    if (both)
        err.emplace();
    if (!out.ok() || (err && !err->ok()))
        return -1;
    const pid_t child = start(argv, out, err ? &*err : nullptr);
    if (child < 0)
        return -1;
    out.closeEnd(1);
    if (err)
        err->closeEnd(1);

    using Texts = std::pair<std::string, std::string>;
    auto texts = reuse && captured.owner != nullptr
                     ? std::static_pointer_cast<Texts>(captured.owner)
                     : std::make_shared<Texts>();
    texts->first.clear();  // keeps its capacity
    texts->second.clear();
    Pipe* pipes[] = {&out, err ? &*err : nullptr};
    std::string* into[] = {&texts->first, &texts->second};
    drain(pipes, into, err ? 2 : 1);
    captured = {texts, texts->first, texts->second};
    return exitStatus(child);
}

pid_t startPosixSpawn(const char* const* argv, Pipe& out, Pipe* err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.ends[1], 1);
    if (err != nullptr)
        posix_spawn_file_actions_adddup2(&actions, err->ends[1], 2);
    pid_t child = 0;
    const int failed =
        posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? child : -1;
}

pid_t startForkExec(const char* const* argv, Pipe& out, Pipe* err)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(out.ends[1], 1) < 0 || (err != nullptr && ::dup2(err->ends[1], 2) < 0))
            ::_exit(127);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    return child;
}

}  // namespace

int runPosixSpawn(const char* const* argv)
{
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0)
        return -1;
    return exitStatus(child);
}

int capturePosixSpawn(const char* const* argv, bool both, bool reuse, Captured& captured)
{
    return captureWith(&startPosixSpawn, argv, both, reuse, captured);
}

int captureForkExec(const char* const* argv, bool both, bool reuse, Captured& captured)
{
    return captureWith(&startForkExec, argv, both, reuse, captured);
}

int runForkExec(const char* const* argv)
{
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    return exitStatus(child);
}

}  // namespace bench
