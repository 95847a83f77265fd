// SPDX-License-Identifier: MIT
// Small helpers shared by the runner's tests.
#pragma once

#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The descriptors open in this process and what each points to (the listing's own left out).
inline std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == ::dirfd(dir))
            continue;
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
            target[0] = '?';
        fds[fd] = target;
    }
    ::closedir(dir);
    return fds;
}

// Runs body in a forked helper process, so that what it changes (limits, filters, sessions,
// mounts) stays there, and returns the text body returned, or "the helper did not finish"
// when it did not exit normally (a crash never reads as an empty, passing report).
inline std::string inForkedHelper(const std::function<std::string()>& body)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "skip: pipe failed";
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::close(ends[0]);
        const std::string text = body();
        const bool sent =
            ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    if (::waitpid(helper, &status, 0) != helper || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the helper did not finish";
    return text;
}

// While it lives, every descriptor but `spare` is taken: the soft RLIMIT_NOFILE is lowered
// close to what is open (so filling the table is quick) and the rest is filled with /dev/null.
class DescriptorsExhausted {
public:
    explicit DescriptorsExhausted(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const auto open = testsupport::openDescriptors();
        const int highest = open.empty() ? 2 : open.rbegin()->first;
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(saved_.rlim_cur, static_cast<rlim_t>(highest) + 32);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler_.push_back(fd);
        for (int i = 0; i < spare && !filler_.empty(); ++i) {
            ::close(filler_.back());
            filler_.pop_back();
        }
    }
    ~DescriptorsExhausted()
    {
        for (const int fd : filler_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit saved_{};
    std::vector<int> filler_;
};

}  // namespace testsupport
