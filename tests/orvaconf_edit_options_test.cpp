// SPDX-License-Identifier: MIT
// orvaconf's edit options for configuration management: a dry run writes nothing and answers
// as the edit would, the diff applied by patch gives the new file, and a backup keeps the old
// bytes with FILE's mode and owner without following anyone's link.
#include "orvaconf_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace orvaconf_test;

const char kService[] =
    "# service\n"
    "[net]\n"
    "port = 8080\n"
    "name=box\n"
    "\n"
    "[app]\n"
    "mode=slow\n"
    "a=1\n"
    "b=2\n"
    "c=3\n"
    "d=4\n"
    "e=5\n"
    "f=6\n"
    "g=7\n"
    "[log]\n"
    "level=info\n";

class OrvaconfEditOptions : public OrvaconfTest {
protected:
    // The tests compare FILE with kService before writing anything to it, so they depend on the
    // fixture starting from this text. In their arguments "@" stands for file_.
    std::string text() const override { return kService; }

    // The status of patch applied to a copy of old with diff; the patched text in patched.
    static int applyPatch(const TempDir& tmp, const std::string& old, const std::string& diff,
                          std::string& patched)
    {
        const std::string oldPath = tmp.write("patch-old", old);
        const std::string diffPath = tmp.write("patch.diff", diff);
        const std::string outPath = tmp / "patch-out";
        // -o sends the result to a file of its own, so the copy of old stays as written. The paths
        // stand in single quotes for the shell, so they must not contain a single quote
        // themselves.
        const std::string command =
            "patch -s -o '" + outPath + "' '" + oldPath + "' < '" + diffPath + "' >/dev/null 2>&1";
        // The value is the wait status of the shell and not patch's plain exit code, so callers
        // may compare it with 0 and nothing else.
        const int status = std::system(command.c_str());  // NOLINT(cert-env33-c)
        patched = readFile(outPath);
        return status;
    }
};

TEST_F(OrvaconfEditOptions, DryRunAnswersAsTheEditWouldAndWritesNothing)
{
    const fs::path missing = dir_ / "new.conf";
    // The statuses cover an edit that succeeds or changes nothing (0), one whose key or section is
    // not found (1) and a value that is refused because it holds a newline (2).
    const struct {
        Args args;
        int status;
    } cases[] = {
        {{"set", "@", "net", "port", "9"}, 0},
        {{"set", "@", "net", "port", "8080"}, 0},
        {{"remove-key", "@", "net", "nosuch"}, 1},
        {{"remove-section", "@", "nosuch"}, 1},
        {{"empty-section", "@", "app"}, 0},
        {{"set", "@", "net", "port", "a\nb"}, 2},
        {{"set", missing.string(), "s", "k", "v"}, 0},
    };
    // The inode is kept as well as the text: a file replaced by another with the same bytes would
    // pass the comparison of contents but not this one.
    const struct stat before = statOf(file_);
    for (const auto& [args, status] : cases) {
        Args dry = args;
        // Both options go onto a copy of the arguments, so every case also asks for a backup that
        // the dry run has to leave out.
        dry.push_back("--dry-run");
        dry.push_back("--backup");
        const Outcome outcome = run(dry);
        EXPECT_EQ(outcome.status, status) << ::testing::PrintToString(dry) << outcome.err;
        EXPECT_EQ(readFile(file_), kService);
        EXPECT_EQ(statOf(file_).st_ino, before.st_ino);
        EXPECT_FALSE(fs::exists(missing)) << "a dry run created the file";
        EXPECT_FALSE(fs::exists(file_.string() + "~")) << "a dry run made a backup";
    }
}

// The diff of each edit, with and without --dry-run, turns the old file into the new one under
// patch; an edit that changes nothing prints nothing.
TEST_F(OrvaconfEditOptions, DiffAppliedByPatchGivesTheNewFile)
{
    if (std::system("patch --version >/dev/null 2>&1") != 0)  // NOLINT(cert-env33-c)
        GTEST_SKIP() << "patch is not installed";
    // Each line ends in CR LF. The CR belongs to the line's content in a diff, so patch can match
    // the old lines and yield the new ones only if the diff carries it through.
    const std::string crlf = "[a]\r\nx = 1\r\ny=2\r\n\r\n[b]\r\nz=3\r\n";
    // Besides plain edits these cover several hunks in one diff, a last line without a newline
    // that is either changed or followed by a new line, an old file that is empty, and CR LF text
    // edited at its start, middle and end.
    const struct {
        std::string old;
        Args args;
    } cases[] = {
        {kService, {"set", "@", "net", "port", "9"}},
        {kService, {"set", "@", "net", "port", "9", "log", "level", "debug", "new", "k", "v"}},
        {kService, {"set", "@", "app", "g", "8", "app", "mode", "fast"}},
        {kService, {"remove-section", "@", "app"}},
        {kService, {"empty-section", "@", "app"}},
        {kService, {"set", "@", "net", "port", "9", "--canonical"}},
        {"[a]\nx=1", {"set", "@", "a", "x", "2"}},
        {"[a]\nx=1", {"set", "@", "a", "y", "2"}},
        {"[a]\nx=1\n", {"remove-key", "@", "a", "x"}},
        {"x", {"set", "@", "a", "y", "2", "--force"}},
        {"", {"set", "@", "a", "y", "2"}},
        {crlf, {"set", "@", "a", "x", "5"}},
        {crlf, {"set", "@", "b", "w", "5"}},
        {crlf, {"remove-key", "@", "a", "y"}},
    };
    for (const auto& [old, args] : cases) {
        const std::string context =
            ::testing::PrintToString(old) + " " + ::testing::PrintToString(args);
        for (const bool dryRun : {true, false}) {
            // FILE is put back for both passes, so the real edit starts from old whatever the pass
            // before it did.
            writeFile(file_, old);
            Args withDiff = args;
            withDiff.push_back("--diff");
            if (dryRun)
                withDiff.push_back("--dry-run");
            const Outcome outcome = run(withDiff);
            ASSERT_EQ(outcome.status, 0) << context << outcome.err;
            // rfind with position 0 can match only at the start, so this is a prefix test: nothing
            // may come before the two header lines and the first hunk.
            EXPECT_EQ(outcome.out.rfind(
                          "--- " + file_.string() + "\n+++ " + file_.string() + "\n@@ -", 0),
                      0u)
                << context << outcome.out;
            std::string patched;
            EXPECT_EQ(applyPatch(tmp_, old, outcome.out, patched), 0) << context << outcome.out;
            // After a dry run FILE still holds old, so there is no new text on disk to compare
            // with the patched one.
            if (!dryRun) {
                EXPECT_EQ(patched, readFile(file_)) << context << outcome.out;
                EXPECT_EQ(run(withDiff).out, "") << context << ": a second run changes nothing";
            }
        }
    }
}

TEST_F(OrvaconfEditOptions, DiffIsExactlyWhatDiffUWrites)
{
    writeFile(file_, std::string("[a]\nk=") + '\0' + "x\n1\n2\n3\n4\n5\n6\n7\n8\nx=1");
    const Outcome outcome = run({"set", "@", "a", "x", "2", "--force", "--diff"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string label = file_.string();
    EXPECT_EQ(outcome.out, "--- " + label + "\n+++ " + label +
                               "\n@@ -8,4 +8,4 @@\n 6\n 7\n 8\n-x=1\n\\ No newline at end of "
                               "file\n+x=2\n\\ No newline at end of file\n");
    writeFile(file_, "[a]\nx=1\n");
    EXPECT_EQ(run({"set", "@", "a", "y", "2", "--diff"}).out,
              "--- " + label + "\n+++ " + label + "\n@@ -1,2 +1,3 @@\n [a]\n x=1\n+y=2\n");
    // This run works on what the previous one left, three lines with y=2 at the end. Removing the
    // section empties the file, and a range of no lines at the start is written "+0,0".
    EXPECT_EQ(run({"remove-section", "@", "a", "--diff"}).out,
              "--- " + label + "\n+++ " + label + "\n@@ -1,3 +0,0 @@\n-[a]\n-x=1\n-y=2\n");
}

// --report prints one line per edit, in order, with the effect that the edit has (or with
// --dry-run would have) on the configuration, before any diff; a merge reports its
// create-section and set edits; an edit that finds nothing reports nothing.
TEST_F(OrvaconfEditOptions, ReportSaysWhatEachEditDidBeforeTheDiff)
{
    // The merge case below reports "new" before "port" although this file has them the other way
    // round, so the expected lines do not follow the order of the merged file.
    const fs::path other = dir_ / "other.conf";
    writeFile(other, "[net]\nport=8080\nnew=1\n[z]\n");
    // Fields are separated by tabs, so control bytes in names are escaped: a tab becomes \x09 and
    // cannot pass for a separator. Values count as equal without their outer spaces, so " 8080 "
    // is unchanged. Within one run an edit is judged against the result of those before it: from
    // 8080, setting 1, 1 and 2 gives changed, unchanged, changed. A set that also makes its
    // section reports the option alone.
    const struct {
        std::string old;
        Args args;
        int status;
        std::string report;
    } cases[] = {
        {kService, {"set", "@", "net", "port", "8080"}, 0, "unchanged\tnet\tport\n"},
        {kService, {"set", "@", "net", "port", " 8080 "}, 0, "unchanged\tnet\tport\n"},
        {kService, {"set", "@", "net", "port", "9"}, 0, "option changed\tnet\tport\n"},
        {kService, {"set", "@", "net", "new", "x"}, 0, "option added\tnet\tnew\n"},
        {kService, {"set", "@", "s", "k", "v"}, 0, "option added\ts\tk\n"},
        {kService,
         {"set", "@", "net", "port", "1", "net", "port", "1", "net", "port", "2"},
         0,
         "option changed\tnet\tport\nunchanged\tnet\tport\noption changed\tnet\tport\n"},
        {kService, {"set", "@", "a\tb", "k\x01", "v"}, 0, "option added\ta\\x09b\tk\\x01\n"},
        {kService, {"remove-key", "@", "net", "name"}, 0, "option removed\tnet\tname\n"},
        {kService, {"remove-key", "@", "net", "nosuch"}, 1, ""},
        {kService, {"remove-section", "@", "log"}, 0, "section removed\tlog\n"},
        {kService, {"remove-section", "@", "nosuch"}, 1, ""},
        {kService, {"empty-section", "@", "app"}, 0, "section emptied\tapp\n"},
        {"[e]\n", {"empty-section", "@", "e"}, 0, "unchanged\te\n"},
        {kService, {"create-section", "@", "net"}, 0, "unchanged\tnet\n"},
        {kService, {"create-section", "@", "new"}, 0, "section added\tnew\n"},
        {kService,
         {"merge", "@", other.string()},
         0,
         "unchanged\tnet\noption added\tnet\tnew\nunchanged\tnet\tport\nsection added\tz\n"},
        {kService, {"set", "@", "net", "port", "a\nb"}, 2, ""},
    };
    for (const auto& [old, args, status, report] : cases) {
        const std::string context = ::testing::PrintToString(args);
        writeFile(file_, old);
        // The expected diff comes from a dry run without --report, so the check below also ties
        // the real edit's diff to the one a dry run prints.
        Args diffOnly = args;
        diffOnly.push_back("--dry-run");
        diffOnly.push_back("--diff");
        const std::string diff = run(diffOnly).out;
        // The empty string stands for a run with --report alone; it is not passed on as an
        // argument.
        for (const char* extra : {"--dry-run", "--diff", ""}) {
            writeFile(file_, old);
            Args reported = args;
            reported.push_back("--report");
            if (*extra != '\0')
                reported.push_back(extra);
            const Outcome outcome = run(reported);
            EXPECT_EQ(outcome.status, status) << context << extra << outcome.err;
            // strcmp is needed because == on two const char* would compare addresses. Only the
            // --diff pass expects the diff, and it must follow the report directly.
            EXPECT_EQ(outcome.out, std::strcmp(extra, "--diff") == 0 ? report + diff : report)
                << context << extra;
            if (std::strcmp(extra, "--dry-run") == 0) {
                EXPECT_EQ(readFile(file_), old) << context;
            }
        }
    }
}

// A dry run, an edit that changes nothing and one that finds nothing take no lock and create
// nothing: the directory lists exactly what it listed before, FILE keeps its inode.
TEST_F(OrvaconfEditOptions, DryRunAndNoChangeEditsCreateNothing)
{
    const fs::path missing = dir_ / "new.conf";
    // The parent directory does not exist either, so a dry run has to succeed without making it.
    const fs::path inMissingDirectory = dir_ / "sub" / "new.conf";
    // The cases that succeed without --dry-run ask for what FILE already has: the same values, a
    // section that exists, or a merge of FILE with itself. Even --mode 600 must then leave the
    // mode alone, which the st_mode check below covers.
    const struct {
        Args args;
        int status;
    } cases[] = {
        {{"set", "@", "net", "port", "9", "--dry-run", "--backup"}, 0},
        {{"set", missing.string(), "s", "k", "v", "--dry-run"}, 0},
        {{"set", inMissingDirectory.string(), "s", "k", "v", "--dry-run"}, 0},
        {{"remove-key", "@", "net", "port", "--dry-run"}, 0},
        {{"set", "@", "net", "port", "8080", "--backup", "--mode", "600"}, 0},
        {{"set", "@", "net", "port", " 8080", "net", "name", "box"}, 0},
        {{"create-section", "@", "log"}, 0},
        {{"empty-section", "@", "nosuch"}, 1},
        {{"remove-key", "@", "net", "nosuch", "--backup"}, 1},
        {{"remove-key", missing.string(), "s", "k"}, 1},
        {{"remove-section", missing.string(), "s"}, 1},
        {{"create-section", missing.string(), "s", "--dry-run"}, 0},
        {{"merge", "@", file_.string()}, 0},
    };
    // One snapshot serves all the cases, and FILE is not reset between them, because none of them
    // may change anything.
    const std::set<std::string> before = listDir(dir_.string());
    const struct stat info = statOf(file_);
    for (const auto& [args, status] : cases) {
        const Outcome outcome = run(args);
        const std::string context = ::testing::PrintToString(args);
        EXPECT_EQ(outcome.status, status) << context << outcome.err;
        EXPECT_EQ(listDir(dir_.string()), before) << context;
        EXPECT_EQ(statOf(file_).st_ino, info.st_ino) << context;
        EXPECT_EQ(statOf(file_).st_mode, info.st_mode) << context;
        EXPECT_EQ(readFile(file_), kService) << context;
    }
    // An edit that writes takes the lock, which is made then.
    EXPECT_EQ(run({"set", "@", "net", "port", "9"}).status, 0);
    // The exact listing also shows that the lock file stays after the edit and that no temporary
    // file or backup is left beside it.
    EXPECT_EQ(listDir(dir_.string()),
              (std::set<std::string>{"service.conf", ".service.conf.lock"}));
}

// An edit reads FILE without the lock and again under it: a change made while it waited for
// the lock is kept, and the edit applies to the text that it then finds.
TEST_F(OrvaconfEditOptions, AChangeMadeWhileTheEditWaitsForTheLockIsKept)
{
    ASSERT_EQ(run({"set", "@", "net", "port", "1"}).status, 0);  // makes the lock file
    // The extra section marks the other writer's change. An edit that wrote back the text from its
    // first read would lose it.
    const std::string changed = readFile(file_) + "[late]\nk=v\n";
    const UniqueFd lock(::open((dir_ / ".service.conf.lock").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(lock.valid());
    // A flock lock belongs to the open file description, so it holds off the edit, which opens the
    // lock file for itself.
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    Outcome outcome{};
    // run returns only when the edit has ended, and the edit cannot end while this thread holds
    // the lock, so it needs a thread of its own. outcome is read after join, which makes the
    // access ordered.
    std::thread edit([&] { outcome = run({"set", "@", "net", "port", "2", "--report"}); });
    // The edit has read FILE and waits for the lock; another writer that holds it changes FILE.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The new text arrives by rename, so FILE's name leads to a new inode. An edit that reread a
    // descriptor opened earlier would still see the old text. The rename has to come before the
    // unlock, or the edit could run first.
    writeFile(file_.string() + ".new", changed);
    ASSERT_EQ(::rename((file_.string() + ".new").c_str(), file_.c_str()), 0);
    ASSERT_EQ(::flock(lock.get(), LOCK_UN), 0);
    edit.join();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "option changed\tnet\tport\n");
    std::string expected = changed;
    // "port = 1" is the 8 characters left by the first edit, which kept the spaces around the
    // equals sign. The expected text is the other writer's version with just the port changed.
    expected.replace(expected.find("port = 1"), 8, "port = 2");
    EXPECT_EQ(readFile(file_), expected);
}

TEST_F(OrvaconfEditOptions, BackupKeepsTheOldBytesModeAndOwner)
{
    // The mode is set explicitly so that the check on the backup does not depend on the umask in
    // force when FILE was created.
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes root. Without it the owner checks still run, but FILE
    // and its backup both belong to the caller.
    if (root) {
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
    }
    const std::string backup = file_.string() + ".orig";
    EXPECT_EQ(run({"set", "@", "net", "port", "8080", "--backup=.orig"}).status, 0);
    EXPECT_FALSE(fs::exists(backup)) << "an edit that changes nothing made a backup";

    EXPECT_EQ(run({"set", "@", "net", "port", "9", "--backup=.orig"}).status, 0);
    EXPECT_EQ(readFile(backup), kService);
    const struct stat kept = statOf(backup);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(kept.st_mode & 07777, 0640u);
    EXPECT_EQ(kept.st_uid, statOf(file_).st_uid);
    EXPECT_EQ(kept.st_gid, statOf(file_).st_gid);
    if (root) {
        // The comparison with FILE above would also hold if the edit had given both files to root,
        // so the number itself is checked here.
        EXPECT_EQ(kept.st_uid, 65534u);
    }

    // The second backup must hold the text of this moment, with port 9, and not the text the test
    // began with.
    const std::string edited = readFile(file_);
    EXPECT_EQ(run({"set", "@", "net", "port", "10", "--backup"}).status, 0);
    EXPECT_EQ(readFile(file_.string() + "~"), edited) << "the default suffix";
    const std::string unchanged = readFile(file_);
    // An empty suffix would make the backup's name that of FILE itself, and a slash would move it
    // to another directory. Both are refused with 64 before FILE is touched.
    for (const char* suffix : {"--backup=", "--backup=/x", "--backup=a/b"}) {
        const Outcome outcome = run({"set", "@", "net", "port", "11", suffix});
        EXPECT_EQ(outcome.status, 64) << suffix;
        EXPECT_EQ(readFile(file_), unchanged) << suffix;
    }
}

using OrvaconfEditOptionsNeedsRoot = OrvaconfEditOptions;

// In a sticky directory that everyone may write to, another user's link or file at the
// backup's name is neither followed nor written: the link stays, the edit fails and FILE
// keeps its text; a planted file is replaced by one of FILE's mode and owner, or refused, so
// its owner reads nothing through it.
TEST_F(OrvaconfEditOptionsNeedsRoot, BackupFollowsNoPlantedLinkAndWritesNoPlantedFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the planted names must belong to another user";
    fs::path shared;
    ASSERT_TRUE(makeSharedDirectory(shared));
    const fs::path conf = shared / "x.conf";
    writeFile(conf, kService);
    // With mode 0600 the text is private to root, so a copy that another user can read would
    // disclose it.
    ASSERT_EQ(::chmod(conf.c_str(), 0600), 0);
    const fs::path victim = dir_ / "victim";
    writeFile(victim, "victim\n");
    // The callback's return value becomes the status that is checked. The link is made as another
    // user and points to a file outside the shared directory, so a backup written through it would
    // show up as changed bytes in victim.
    ASSERT_EQ(asNobody([&] {
                  return ::symlink(victim.c_str(), (conf.string() + "~").c_str()) == 0 ? 0 : 1;
              }),
              0);
    const Outcome linked = orvaconf({"set", conf.string(), "net", "port", "1", "--backup"});
    EXPECT_EQ(linked.status, 2);
    EXPECT_NE(linked.err.find("cannot keep " + conf.string() + " as " + conf.string() + "~"),
              std::string::npos)
        << linked.err;
    EXPECT_EQ(readFile(victim), "victim\n");
    EXPECT_EQ(readFile(conf), kService);
    // is_symlink looks at the name itself and not at its target, so a link replaced by a regular
    // file would fail here.
    EXPECT_TRUE(fs::is_symlink(conf.string() + "~"));

    // A second suffix is used because the link from the first half still occupies the default
    // name.
    const std::string planted = conf.string() + ".bak";
    const int status = asNobody([&] {
        // O_EXCL makes sure that the file is created here and so belongs to the other user. The
        // umask could cut the mode, for example 0666 to 0644 under 022, so fchmod sets it again.
        const int fd = ::open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || ::fchmod(fd, 0666) != 0)
            return 1;
        ::close(fd);
        return 0;
    });
    ASSERT_EQ(status, 0);
    // This descriptor is opened before the edit and stays on the planted inode even if the name is
    // replaced. Text written into that file would be readable through it, whatever mode or owner
    // the file got afterwards.
    const UniqueFd plantersView(::open(planted.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(plantersView.valid());
    const Outcome outcome = orvaconf({"set", conf.string(), "net", "port", "1", "--backup=.bak"});
    EXPECT_EQ(readAll(plantersView.get()), "") << "the secret went into the planted file";
    const struct stat kept = statOf(planted);
    // Replacing the file and refusing the edit are both accepted. The first must give a backup
    // owned by root with mode 0600, like conf; its text is still kService because the earlier edit
    // failed. The second must leave conf unedited.
    if (outcome.status == 0) {
        EXPECT_EQ(kept.st_uid, 0u);
        EXPECT_EQ(kept.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(planted), kService);
    } else {
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_EQ(readFile(conf), kService);
    }
}

}  // namespace
