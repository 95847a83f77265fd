// SPDX-License-Identifier: MIT
// Test helper run as the runner's child. It writes what it finds to the report file named by
// argv[1]: its open descriptors and what each points to, whether standard input is at end of
// file, its ids and groups, its session and terminal, and the variables named by the further
// arguments. Then it writes "probe-out\n" to standard output and "probe-err\n" to standard error.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    std::string report;
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(dir))
                fds.push_back(atoi(entry->d_name));
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) {
        char target[PATH_MAX] = {};
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
            target[0] = '?';
        report += "fd " + std::to_string(fd) + " " + target + "\n";
    }
    char byte;
    report += ::read(0, &byte, 1) == 0 ? "stdin eof\n" : "stdin not-eof\n";

    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    getresuid(&ruid, &euid, &suid);
    getresgid(&rgid, &egid, &sgid);
    report += "uid " + std::to_string(ruid) + " " + std::to_string(euid) + " " +
              std::to_string(suid) + "\n";
    report += "gid " + std::to_string(rgid) + " " + std::to_string(egid) + " " +
              std::to_string(sgid) + "\n";
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(
        static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    std::sort(groups.begin(), groups.end());
    report += "groups";
    for (gid_t group : groups)
        report += " " + std::to_string(group);
    report += "\n";
    // The session and the controlling terminal (field tty_nr of /proc/self/stat, 0 for none).
    std::string stat(4096, '\0');
    int statFd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ssize_t statSize = statFd < 0 ? -1 : ::read(statFd, stat.data(), stat.size());
    if (statFd >= 0)
        ::close(statFd);
    stat.resize(statSize > 0 ? static_cast<std::size_t>(statSize) : 0);
    int sessionId = -1, ttyNumber = -1;
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos ||
        sscanf(stat.c_str() + afterName + 1, " %*c %*d %*d %d %d", &sessionId, &ttyNumber) != 2)
        sessionId = ttyNumber = -1;
    report += "session " + std::string(sessionId == ::getpid() ? "own" : "inherited") + " tty " +
              std::to_string(ttyNumber) + "\n";
    for (int i = 2; i < argc; ++i) {
        const char* value = getenv(argv[i]);
        report +=
            std::string("env ") + argv[i] + (value ? std::string("=") + value : " unset") + "\n";
    }

    int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 ||
        ::write(out, report.data(), report.size()) != static_cast<ssize_t>(report.size()))
        return 3;
    ::close(out);
    if (::write(1, "probe-out\n", 10) != 10 || ::write(2, "probe-err\n", 10) != 10)
        return 4;
    return 0;
}
