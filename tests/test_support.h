// SPDX-License-Identifier: MIT
// A private temporary directory per test and small file helpers, shared by the suites.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

// Made with mkdtemp so that parallel tests never share a path; removed with its content.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = ::testing::TempDir() + "orvautils-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        if (!path_.empty())
            removeTree(path_);
    }
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes bytes (any bytes, NUL included) to name and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = *this / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(out.flush()) << "cannot write " << file;
        return file;
    }

private:
    static void removeTree(const std::string& path)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            ::chmod(path.c_str(), 0700);
            if (DIR* dir = ::opendir(path.c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != "..")
                        removeTree(path + "/" + name);
                }
                ::closedir(dir);
            }
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }
    std::string path_;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The names in a directory, without "." and "..".
inline std::set<std::string> listDir(const std::string& path)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            names.insert(entry->d_name);
        ::closedir(dir);
    }
    names.erase(".");
    names.erase("..");
    return names;
}

// Makes at path a device node like the system's always-full device (writes fail with ENOSPC),
// so that no test opens the system's own; false (errno set) where nodes cannot be made or
// opened, as without root.
inline bool makeFullDevice(const std::string& path)
{
    if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        return false;
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

inline struct stat statOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Compares texts of up to a few hundred KiB, showing only their sizes and first bytes.
inline ::testing::AssertionResult sameText(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "a text of " << actual.size() << " bytes (\"" << actual.substr(0, 40)
           << "...\") where " << expected.size() << " bytes (\"" << expected.substr(0, 40)
           << "...\") were expected";
}

// Runs body in a child process and returns its exit status, or -1 when it did not exit.
inline int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs body in a child process as the user name (in its own group alone) and returns its exit
// status, or -1.
inline int asUser(const char* name, const std::function<int()>& body)
{
    const passwd* user = ::getpwnam(name);
    if (user == nullptr)
        return -1;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    return inChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            return 100;
        return body();
    });
}

// asUser for the user nobody.
inline int asNobody(const std::function<int()>& body)
{
    return asUser("nobody", body);
}
