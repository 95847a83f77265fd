// SPDX-License-Identifier: MIT
// Saving: the text written, replacing a file and what it keeps, writing in place, refusals.
#include "common/output_buffer.h"
#include "conf_contents.h"
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

using ORVAUtils::ConfParser;

namespace {

const ConfContents kNetAndApp = {{"net", {{"port", "8080"}, {"name", "box"}}}, {"app", {}}};
const std::string kNetAndAppText = "[app]\n[net]\nname=box\nport=8080\n";

// A section "[s]" of short lines, bytes long in all with its header (at least 16), then a
// section "[t]": the first bytes of the text fill that much of the save's output buffer, its
// last line ending there.
std::pair<ConfContents, std::string> shortLinesOf(std::size_t bytes)
{
    ConfContents contents;
    std::string text = "[s]\n";
    auto add = [&](const std::string& key, const std::string& value) {
        contents["s"][key] = value;
        text += key + "=" + value + "\n";
    };
    char key[16];
    for (std::size_t line = 0; bytes - text.size() >= 24; ++line) {
        std::snprintf(key, sizeof key, "k%07zu", line);
        add(key, "vv");  // 12 bytes
    }
    add("z", std::string(bytes - text.size() - 3, 'v'));  // the rest, and the last in order
    contents["t"]["k"] = "v";
    return {contents, text + "[t]\nk=v\n"};
}

constexpr int kSaved = 1;
constexpr int kTooBig = 2;

// What store.saveFile(path) gives under a file-size limit (RLIMIT_FSIZE) of limit bytes, with
// SIGXFSZ ignored unless told otherwise: kSaved, kTooBig (0 with EFBIG), or another number for
// a step that failed. It changes the process's limit: call it in a child.
int saveUnderFileSizeLimit(ConfParser& store, const std::string& path, rlim_t limit,
                           bool ignoreSignal = true)
{
    rlimit fileSize{};
    if (::getrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 10;
    fileSize.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 ||
        (ignoreSignal && std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR))
        return 11;
    if (store.saveFile(path.c_str()) == 1)
        return kSaved;
    return errno == EFBIG ? kTooBig : 12;
}

class ConfSave : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    TempDir dir;
    const std::string path = dir / "conf";
};
// The cases that skip without root (private device nodes, files given to nobody).
using ConfSaveNeedsRoot = ConfSave;

TEST_F(ConfSave, WritesHeadersAndEntriesInTableOrder)
{
    struct Case {
        const char* what;
        ConfContents contents;
        std::string text;
    };
    std::vector<Case> cases = {
        {"sections and keys", kNetAndApp, kNetAndAppText},
        {"empty store", {}, ""},
        {"byte-wise order",
         {{"b", {}}, {"a", {}}, {"B", {}}, {"\x80", {}}, {"10", {}}, {"9", {}}},
         "[10]\n[9]\n[B]\n[a]\n[b]\n[\x80]\n"},
        {"empty value", {{"s", {{"k", ""}}}}, "[s]\nk=\n"},
        {"blanks kept in the value", {{"s", {{"k", " v \t"}}}}, "[s]\nk= v \t\n"},
        {"no quoting of any byte",
         {{" [a]b] ", {{"k", "a=b;#[x]"}, {"x]", "]"}, {"[k", "v] w"}}}},
         "[ [a]b] ]\n[k=v] w\nk=a=b;#[x]\nx]=]\n"},
        {"lines longer than the write chunks",
         {{"a", {{"big", std::string(3 << 20, 'x')}, {"small", "y"}}}, {"b", {{"k", "v"}}}},
         "[a]\nbig=" + std::string(3 << 20, 'x') + "\nsmall=y\n[b]\nk=v\n"},
    };
    // Under the sanitizers, a short line's block copy at the buffer's end shows whether the
    // buffer has room for it.
    for (const std::size_t bytes :
         {ORVAUtils::kOutputBufferSize, ORVAUtils::kOutputBufferSize - 1}) {
        auto [contents, text] = shortLinesOf(bytes);
        cases.push_back({"short lines filling the output buffer", contents, text});
    }
    const std::string bufferLong(ORVAUtils::kOutputBufferSize - 4, 'x');
    cases.push_back({"a line as long as the output buffer",
                     {{"a", {{"a", "1"}, {"b", bufferLong}, {"c", "3"}}}},
                     "[a]\na=1\nb=" + bufferLong + "\nc=3\n"});
    for (const Case& c : cases) {
        ConfParser conf;
        fill(conf, c.contents);
        const auto [result, text] = saveToMemory(conf);
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_TRUE(text == c.text) << c.what << ": " << text.substr(0, 200);
        EXPECT_EQ(conf.saveFile(path.c_str()), 1) << c.what;
        EXPECT_TRUE(readFile(path) == c.text) << c.what;
        EXPECT_EQ(contentsOf(conf), c.contents) << c.what << ": saving changed the store";
    }
}

TEST_F(ConfSave, ReplacesTheWholeFile)
{
    writeFile(path, std::string(100000, 'x'));
    ConfParser conf;
    fill(conf, kNetAndApp);
    EXPECT_EQ(conf.saveFile(path.c_str()), 1);
    EXPECT_EQ(conf.saveFile(path.c_str()), 1);
    EXPECT_EQ(readFile(path), kNetAndAppText) << "saved twice: the text stands once";

    ConfParser empty;
    EXPECT_EQ(empty.saveFile(path.c_str()), 1);
    EXPECT_EQ(statOf(path).st_size, 0);
}

TEST_F(ConfSave, StreamGetsTheTextAtItsPositionAndStaysOpen)
{
    FILE* stream = std::fopen(path.c_str(), "w+");
    ASSERT_NE(stream, nullptr);
    std::fputs("x\n", stream);
    ConfParser conf;
    fill(conf, kNetAndApp);
    EXPECT_EQ(conf.saveFile(stream), 1);
    EXPECT_GE(std::fputs("after\n", stream), 0) << "the stream is still the caller's";
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(readFile(path), "x\n" + kNetAndAppText + "after\n");
}

TEST_F(ConfSaveNeedsRoot, StreamErrorIsReported)
{
    ConfParser conf;
    fill(conf, kNetAndApp);
    struct Case {
        const char* path;
        const char* mode;
    };
    writeFile(path, "old\n");
    const std::string full = dir / "full";
    if (!makeFullDevice(full))
        GTEST_SKIP() << "cannot make or open a full device here: " << std::strerror(errno)
                     << " (needs root)";
    for (const Case& c : {Case{full.c_str(), "w"}, Case{path.c_str(), "r"}}) {
        FILE* stream = std::fopen(c.path, c.mode);
        ASSERT_NE(stream, nullptr) << c.path;
        std::setvbuf(stream, nullptr, _IONBF, 0);  // the write itself fails, not a later flush
        EXPECT_EQ(conf.saveFile(stream), 0) << c.path << " opened " << c.mode;
        std::fclose(stream);
    }
    EXPECT_EQ(readFile(path), "old\n");
}

// Stores that would not read back as they are, and the message that names the culprit.
struct Refused {
    std::string section, key, value;
    std::string named;  // "section 'x' key 'y'" as the message shows them
};

void PrintTo(const Refused& c, std::ostream* out)
{
    *out << c.named;
}

class ConfSaveRefuses : public ConfSave, public ::testing::WithParamInterface<Refused> {};

// The same edit refused whether the rest of the store was set by edits or made by a load (whose
// own lines the save need not check).
void refusesTheEdit(const Refused& c, const std::string& path, const TempDir& dir, ConfParser& conf)
{
    if (c.key.empty() && c.value.empty())
        conf.createSection(c.section);
    else
        conf.setValue(c.section, c.key, c.value, true);
    const std::string old = "[old]\nkept=1\n";
    writeFile(path, old);
    const ino_t inode = statOf(path).st_ino;

    ::testing::internal::CaptureStderr();
    const int pathResult = conf.saveFile(path.c_str());
    const std::string pathMessage = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    const auto [streamResult, streamText] = saveToMemory(conf);
    const std::string streamMessage = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(pathResult, 0);
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
    EXPECT_EQ(streamResult, 0);
    EXPECT_EQ(streamText, "");
    for (const std::string& message : {pathMessage, streamMessage}) {
        EXPECT_EQ(message.rfind("saveFile: " + c.named + ": ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
        if (!c.value.empty()) {
            EXPECT_EQ(message.find(c.value), std::string::npos) << "the value leaked: " << message;
        }
    }
}

TEST_P(ConfSaveRefuses, WritesNothingAndNamesTheEntry)
{
    ConfParser edited;
    fill(edited, kNetAndApp);
    refusesTheEdit(GetParam(), path, dir, edited);
}

TEST_P(ConfSaveRefuses, WritesNothingAndNamesTheEntryOfALoadedStore)
{
    TempDir source;
    ASSERT_TRUE(source.ok());
    ConfParser loaded;
    ASSERT_EQ(loaded.loadFromFile(source.write("in.conf", kNetAndAppText).c_str()), 1);
    refusesTheEdit(GetParam(), path, dir, loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfSaveRefuses,
    ::testing::Values(Refused{"", "", "", "section ''"}, Refused{"", "k", "secret", "section ''"},
                      Refused{"a\nb", "", "", "section 'a\\x0ab'"},
                      Refused{std::string("a\0b", 3), "", "", "section 'a\\x00b'"},
                      Refused{"s", "", "secret", "section 's' key ''"},
                      Refused{"s", "a=b", "secret", "section 's' key 'a=b'"},
                      Refused{"s", "#k", "secret", "section 's' key '#k'"},
                      Refused{"s", ";k", "secret", "section 's' key ';k'"},
                      Refused{"s", " k", "secret", "section 's' key ' k'"},
                      Refused{"s", "k\t", "secret", "section 's' key 'k\\x09'"},
                      Refused{"s", "k\r", "secret", "section 's' key 'k\\x0d'"},
                      Refused{"s", "a\nb", "secret", "section 's' key 'a\\x0ab'"},
                      Refused{"s", std::string("a\0b", 3), "secret", "section 's' key 'a\\x00b'"},
                      Refused{"net", "user", "x\n[admin]\nenabled=1", "section 'net' key 'user'"},
                      Refused{"net", "port", "80\n[admin]", "section 'net' key 'port'"},
                      Refused{"s", "k", std::string("se\0cret", 7), "section 's' key 'k'"},
                      Refused{"s", "[x", "secret]", "section 's' key '[x'"},
                      Refused{"s", "[x", "secret] \t\r", "section 's' key '[x'"},
                      Refused{"s", "[", "]", "section 's' key '['"},
                      Refused{"it's\\\x7f\xc3\xa9", "[x", "secret]",
                              "section 'it\\x27s\\x5c\\x7f\\xc3\\xa9' key '[x'"}),
    [](const ::testing::TestParamInfo<Refused>& param) { return std::to_string(param.index); });

TEST_F(ConfSave, RefusalIsOneLineNamingSectionKeyAndReasonNotTheValue)
{
    ConfParser conf;
    conf.setValue("app", "[x", "y]", true);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(conf.saveFile(path.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "saveFile: section 'app' key '[x': the line would read as a section header; "
              "nothing saved\n");
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{}) << "nothing created";
}

TEST_F(ConfSave, RegularFileIsReplacedKeepingItsMode)
{
    writeFile(path, "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::link(path.c_str(), (dir / "hardlink").c_str()), 0);
    const ino_t oldInode = statOf(path).st_ino;
    ConfParser conf;
    fill(conf, kNetAndApp);

    EXPECT_EQ(conf.saveFile(path.c_str()), 1);
    const struct stat info = statOf(path);
    EXPECT_NE(info.st_ino, oldInode) << "a new file took the old one's place";
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), kNetAndAppText);
    EXPECT_EQ(readFile(dir / "hardlink"), "old\n") << "a hard link keeps the replaced file";
    EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"conf", "hardlink"}));
}

TEST_F(ConfSave, NameOfTheLongestLengthIsStillReplaced)
{
    const std::string name(NAME_MAX, 'n');  // no room left for the temporary file's affixes
    writeFile(dir / name, "old\n");
    const ino_t oldInode = statOf(dir / name).st_ino;
    ConfParser conf;
    fill(conf, kNetAndApp);
    EXPECT_EQ(conf.saveFile((dir / name).c_str()), 1);
    EXPECT_NE(statOf(dir / name).st_ino, oldInode) << "replaced, not written in place";
    EXPECT_EQ(readFile(dir / name), kNetAndAppText);
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{name});
}

TEST_F(ConfSave, NewFileGetsTheModeOfAPlainCreate)
{
    const mode_t oldMask = ::umask(027);
    ConfParser conf;
    fill(conf, kNetAndApp);
    const int result = conf.saveFile(path.c_str());
    ::umask(oldMask);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
}

TEST_F(ConfSaveNeedsRoot, OwnerGroupAndModeAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to nobody";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ConfParser conf;
    fill(conf, kNetAndApp);
    // A change of owner clears the set-id bits, so they survive only if the mode comes after.
    for (const mode_t mode : {0640, 04755, 02750, 06711}) {
        SCOPED_TRACE(mode);
        writeFile(path, "old\n");
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const ino_t oldInode = statOf(path).st_ino;

        EXPECT_EQ(conf.saveFile(path.c_str()), 1);
        const struct stat info = statOf(path);
        EXPECT_NE(info.st_ino, oldInode);
        EXPECT_EQ(info.st_uid, nobody->pw_uid);
        EXPECT_EQ(info.st_gid, nobody->pw_gid);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(readFile(path), kNetAndAppText);
    }
}

TEST_F(ConfSave, SymbolicLinkIsFollowedAndStays)
{
    writeFile(dir / "real.conf", "old\n");
    ASSERT_EQ(::symlink("real.conf", (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "link").c_str(), (dir / "outer").c_str()), 0);
    ASSERT_EQ(::symlink("absent.conf", (dir / "dangling").c_str()), 0);
    ConfParser conf;
    fill(conf, kNetAndApp);

    EXPECT_EQ(conf.saveFile((dir / "outer").c_str()), 1);
    EXPECT_EQ(conf.saveFile((dir / "dangling").c_str()), 1);
    for (const char* link : {"link", "outer", "dangling"})
        EXPECT_TRUE(S_ISLNK(statOf(dir / link).st_mode)) << link;
    EXPECT_EQ(readFile(dir / "real.conf"), kNetAndAppText);
    EXPECT_EQ(readFile(dir / "absent.conf"), kNetAndAppText) << "a dangling link's file is made";
    EXPECT_EQ(listDir(dir.path()),
              (std::set<std::string>{"absent.conf", "dangling", "link", "outer", "real.conf"}));
}

// The kernel's own limit: a chain of 40 links is followed, one more is a loop (ELOOP).
TEST_F(ConfSave, AtMostFortyLinksAreFollowed)
{
    ConfParser conf;
    fill(conf, kNetAndApp);
    for (const int links : {40, 41}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        const std::string chain = dir / std::to_string(links);
        ASSERT_EQ(::mkdir(chain.c_str(), 0755), 0);
        writeFile(chain + "/real.conf", "old\n");
        for (int i = 0; i < links; ++i) {
            const std::string next = i + 1 == links ? "real.conf" : "link" + std::to_string(i + 1);
            ASSERT_EQ(::symlink(next.c_str(), (chain + "/link" + std::to_string(i)).c_str()), 0);
        }
        const bool followed = links <= 40;
        EXPECT_EQ(conf.saveFile((chain + "/link0").c_str()), followed ? 1 : 0);
        EXPECT_EQ(readFile(chain + "/real.conf"), followed ? kNetAndAppText : "old\n");
        EXPECT_EQ(listDir(chain).size(), static_cast<std::size_t>(links) + 1) << "nothing left";
    }
}

TEST_F(ConfSave, FailuresReturnZeroAndCreateNothing)
{
    ConfParser conf;
    fill(conf, kNetAndApp);
    ASSERT_EQ(::mkdir((dir / "subdir").c_str(), 0755), 0);
    EXPECT_EQ(conf.saveFile((dir / "missing/conf").c_str()), 0);
    EXPECT_EQ(conf.saveFile((dir / "subdir").c_str()), 0);
    EXPECT_EQ(conf.saveFile((dir / "conf/").c_str()), 0);
    EXPECT_EQ(conf.saveFile(""), 0);
    EXPECT_EQ(conf.saveFile(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"subdir"});
    EXPECT_TRUE(listDir(dir / "subdir").empty());
}

// Private device nodes: a fault here must not be able to replace the system's own.
TEST_F(ConfSaveNeedsRoot, DevicesAreWrittenNotReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make private device nodes";
    ASSERT_EQ(::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
    ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_EQ(::symlink("null", (dir / "link").c_str()), 0);
    const ino_t nullInode = statOf(dir / "null").st_ino;
    ConfParser conf;
    fill(conf, kNetAndApp);

    EXPECT_EQ(conf.saveFile((dir / "full").c_str()), 0) << "a full device: the write fails";
    EXPECT_EQ(conf.saveFile((dir / "null").c_str()), 1);
    EXPECT_EQ(conf.saveFile((dir / "link").c_str()), 1);
    EXPECT_TRUE(S_ISCHR(statOf(dir / "full").st_mode));
    EXPECT_TRUE(S_ISCHR(statOf(dir / "null").st_mode));
    EXPECT_EQ(statOf(dir / "null").st_ino, nullInode);
    EXPECT_EQ(listDir(dir.path()), (std::set<std::string>{"full", "link", "null"}));
}

TEST_F(ConfSave, StandardOutputRedirectedToAFileIsWrittenInPlace)
{
    writeFile(path, "old\n");
    const ino_t inode = statOf(path).st_ino;
    ASSERT_EQ(::symlink("/proc/self/fd/1", (dir / "stdout").c_str()), 0);  // as /dev/stdout
    ConfParser conf;
    fill(conf, kNetAndApp);
    EXPECT_EQ(inChild([&] {
                  const int fd = ::open(path.c_str(), O_WRONLY);
                  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
                      return 2;
                  return conf.saveFile((dir / "stdout").c_str());
              }),
              1);
    EXPECT_EQ(statOf(path).st_ino, inode) << "the file behind the descriptor, not a new one";
    EXPECT_EQ(readFile(path), kNetAndAppText);
}

TEST_F(ConfSave, ConcurrentSavesOfOneStoreAllSucceedAndLeaveOneWholeFile)
{
    ConfParser conf;
    for (int i = 0; i < 2000; ++i)
        conf.setValue("s" + std::to_string(i % 7), "k" + std::to_string(i), i, true);
    const std::string text = saveToMemory(conf).second;
    std::vector<int> results(8, -1);
    std::vector<std::thread> threads;
    for (int& result : results)
        threads.emplace_back([&conf, &result, this] { result = conf.saveFile(path.c_str()); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results, std::vector<int>(8, 1));
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
}

// Cases where only a process without root shows what happens: runs the save as nobody.
// A replacing save first reserves the old file's length, which may be above the file-size limit
// (RLIMIT_FSIZE) that the new text fits: that must neither fail the save nor raise SIGXFSZ.
// A text above the limit fails with EFBIG part-way (SIGXFSZ ignored): the old file stays,
// nothing is left beside it.
TEST_F(ConfSave, ReplacingUnderAFileSizeLimitBelowTheOldFile)
{
    ConfParser large;
    for (int i = 0; i < 300; ++i)
        large.setValue("section" + std::to_string(i), "key", std::string(2000, 'v'), true);
    const std::string largeText = saveToMemory(large).second;
    const std::string oldText(largeText.size() + 200000, 'o');
    for (const rlim_t limit : {rlim_t{400000}, static_cast<rlim_t>(largeText.size())}) {
        const bool fits = limit >= largeText.size();
        SCOPED_TRACE("limit " + std::to_string(limit) + " for " + std::to_string(largeText.size()));
        writeFile(path, oldText);
        const int result =
            inChild([&] { return saveUnderFileSizeLimit(large, path, limit, !fits); });
        EXPECT_EQ(result, fits ? kSaved : kTooBig);
        EXPECT_TRUE(sameText(readFile(path), fits ? largeText : oldText));
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
    }
}

class ConfSaveAsNobodyNeedsRoot : public ConfSave {
protected:
    void SetUp() override
    {
        ConfSave::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to set up files for the user nobody";
        nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            GTEST_SKIP() << "no user 'nobody' here to save as";
        fill(conf, kNetAndApp);
        writeFile(path, "old\n");
        oldInode = statOf(path).st_ino;
    }

    // The result of conf.saveFile(path) in a child that runs as nobody.
    int saveAsNobody()
    {
        return asNobody([this] { return conf.saveFile(path.c_str()); });
    }

    // store's save in place as nobody fails with EFBIG below its text's length and writes
    // it whole at that length, changing nothing else.
    void expectFileSizeLimitHeld(ConfParser& store);

    const passwd* nobody = nullptr;
    ConfParser conf;
    ino_t oldInode = 0;
};

TEST_F(ConfSaveAsNobodyNeedsRoot, ReadOnlyDirectoryFallsBackToWritingInPlace)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // An old text longer than the new one must leave no tail behind.
    for (const std::string& old : {std::string("old\n"), std::string(1000, 'x') + "\n"}) {
        SCOPED_TRACE(std::to_string(old.size()) + " bytes before");
        writeFile(path, old);
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_EQ(saveAsNobody(), 1);
        EXPECT_EQ(statOf(path).st_ino, oldInode);
        EXPECT_EQ(readFile(path), kNetAndAppText);
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
    }
}

// Writing in place stops at the file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) and the
// reservation does not check it: a text above the limit must fail before a byte changes.
TEST_F(ConfSaveAsNobodyNeedsRoot, InPlaceAboveTheFileSizeLimitChangesNothing)
{
    expectFileSizeLimitHeld(conf);
}

// The same of a store that a load made, whose text's length the save sums only for writing in
// place.
TEST_F(ConfSaveAsNobodyNeedsRoot, InPlaceOfALoadedStoreAboveTheFileSizeLimitChangesNothing)
{
    TempDir source;
    ASSERT_TRUE(source.ok());
    ConfParser loaded;
    ASSERT_EQ(loaded.loadFromFile(source.write("in.conf", kNetAndAppText).c_str()), 1);
    expectFileSizeLimitHeld(loaded);
}

void ConfSaveAsNobodyNeedsRoot::expectFileSizeLimitHeld(ConfParser& store)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const auto length = static_cast<rlim_t>(kNetAndAppText.size());
    for (const rlim_t limit : {length - 1, length}) {
        SCOPED_TRACE("limit " + std::to_string(limit) + " for " + std::to_string(length));
        const int result = asNobody([&] { return saveUnderFileSizeLimit(store, path, limit); });
        const bool fits = limit >= length;
        EXPECT_EQ(result, fits ? kSaved : kTooBig);
        EXPECT_EQ(readFile(path), fits ? kNetAndAppText : "old\n");
        EXPECT_EQ(statOf(path).st_ino, oldInode);
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
    }
}

// A directory that may be written and searched but not read is held as a path handle: the
// temporary file is still made, renamed and, on failure, removed through it.
TEST_F(ConfSaveAsNobodyNeedsRoot, WriteOnlyDirectoryIsReplacedAndLeftClean)
{
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "over nobody's file" : "a new file");
        if (!exists) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        }
        EXPECT_EQ(saveAsNobody(), 1);
        EXPECT_EQ(readFile(path), kNetAndAppText);
        EXPECT_EQ(statOf(path).st_uid, nobody->pw_uid);
        if (exists) {
            EXPECT_NE(statOf(path).st_ino, oldInode) << "replaced, not written in place";
        }
        EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
    }
}

TEST_F(ConfSaveAsNobodyNeedsRoot, OwnerThatCannotBeKeptFallsBackToWritingInPlace)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(saveAsNobody(), 1);
    const struct stat info = statOf(path);
    EXPECT_EQ(info.st_ino, oldInode);
    EXPECT_EQ(info.st_uid, 0u) << "still root's file";
    EXPECT_EQ(readFile(path), kNetAndAppText);
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
}

TEST_F(ConfSaveAsNobodyNeedsRoot, FileThatMayNotBeWrittenIsNotReplaced)
{
    // The directory would allow a rename over the read-only file; the save must not do it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(saveAsNobody(), 0);
    EXPECT_EQ(statOf(path).st_ino, oldInode);
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(listDir(dir.path()), std::set<std::string>{"conf"});
}

}  // namespace
