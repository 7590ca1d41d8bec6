/*
 * Builds small trees on disk and checks what the folder walk lists, what it leaves out and what it
 * reports. ReadFolderTree fills a CFilesList, while WalkFolderTree returns the entries directly
 * and can be limited by a ScanScope. Both fill a FolderWalkReport, which keeps names left out on
 * purpose apart from folders that could not be read. Ignored names, links and invalid names leave
 * a walk complete; an unreadable folder or an interruption makes it incomplete, though what was
 * listed is kept.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/interrupted.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "support/temp_folder.h"
#include "sync/file_list.h"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::WriteFile;

// The order in which a directory yields its entries is not fixed, so names are sorted before they
// are compared.
std::vector<std::string> SortedNames(const CFilesList& list) {
    std::vector<std::string> out;
    for (const auto& r : list.GetRecords()) out.push_back(r.m_name);
    std::sort(out.begin(), out.end());
    return out;
}

class FolderWalk : public ::testing::Test {
protected:
    // The switch outlives a single test, so TearDown turns the output back on for whatever runs
    // next.
    void SetUp() override { platform::SetDiagnosticOutputEnabled(false); }
    void TearDown() override { platform::SetDiagnosticOutputEnabled(true); }
    TempFolder m_root;
};

TEST_F(FolderWalk, ListsRegularFilesAndSkipsWhatIsNotContent) {
    WriteFile(m_root / "top.txt", "12345");
    WriteFile(m_root / "a/b/deep.txt", "x");
    WriteFile(m_root / "a/b/desktop.ini", "ignored at depth");
    WriteFile(m_root / "desktop.ini", "ignored at the top");
    WriteFile(m_root / "a/Thumbs.db", "");
    // Ignored names are matched by exact case: Thumbs.db is left out, thumbs.db is listed.
    WriteFile(m_root / "a/thumbs.db", "other case: listed");
    WriteFile(m_root / "a/.DS_Store", "");
    WriteFile(m_root / "a/._.DS_Store", "");
    WriteFile(m_root / "a/Desktop.ini", "listed");
    // The match takes in the whole name, so a longer one that merely begins with an ignored name
    // is listed.
    WriteFile(m_root / "desktop.ini.encrypted", "listed");
    WriteFile(m_root / "c/desktop.ini/inside.txt", "a folder named desktop.ini is walked");
    WriteFile(m_root / "a/.~qrv-top.txt-1-2-3.tmp", "the engine's temporary file");
    // The cloud client's own files and folders, left out without descending.
    WriteFile(m_root / ".stversions/top~20240101.txt", "a cloud client's folder");
    WriteFile(m_root / "a/.syncthing.deep.txt.tmp", "a transfer in progress");
    WriteFile(m_root / ".sync_0a1b.db", "");
    WriteFile(m_root / "a/.deep.txt.~1f2e", "a download in progress");
    WriteFile(m_root / ".stignore.encrypted", "");
    WriteFile(m_root / "target/in-target.txt", "reached only directly");
    // Links are neither listed nor followed, whether they lead to a file, a folder or nowhere.
    // in-target.txt must therefore appear once, under target/, and not again under
    // a/link-to-folder.
    ASSERT_EQ(::symlink("../top.txt", (m_root / "a/link-to-file.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../target", (m_root / "a/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", (m_root / "dangling").c_str()), 0);
    // A pipe is not a regular file. Opening one for reading could also block until a writer turns
    // up, so the walk has to pass it by.
    ASSERT_EQ(::mkfifo((m_root / "a/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(platform::CreateFolders(m_root / "empty"));
    // The odd ticks at the end show that the listed time keeps its fraction of a second and is not
    // rounded.
    testing::SetMtime(m_root / "top.txt", 130000000000000000ULL + 1234567);

    CFilesList list;
    FolderWalkReport report;
    EXPECT_TRUE(list.ReadFolderTree(m_root.Path(), nullptr, &report));
    // Leaving out ignored names, links and the pipe does not count against completeness.
    EXPECT_TRUE(report.complete);
    EXPECT_FALSE(report.interrupted);
    EXPECT_TRUE(report.unreadablePaths.empty());
    EXPECT_TRUE(report.invalidNames.empty());
    EXPECT_TRUE(list.IsChanged());
    EXPECT_EQ(SortedNames(list),
              (std::vector<std::string>{"a/Desktop.ini", "a/b/deep.txt", "a/thumbs.db", "c/desktop.ini/inside.txt",
                                        "desktop.ini.encrypted", "target/in-target.txt", "top.txt"}));
    const auto top = list.FindFileInfo("top.txt");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->m_lastWriteTime, 130000000000000000ULL + 1234567);
    EXPECT_EQ(top->m_size, 5u);
    for (const auto& r : list.GetRecords()) EXPECT_EQ(r.m_state, FileState::Unknown) << r.m_name;
}

// A walk of some folders lists of each exactly what the whole walk lists there, whatever the folder:
// a cloud client's folder (or one below it) is not entered, ignored names stay out, and a folder
// reached through a link is not read.
TEST_F(FolderWalk, AWalkOfSomeFoldersListsWhatTheWholeWalkListsThere) {
    for (const char* name :
         {"top.txt", "a/in-a.txt", "a/Thumbs.db", "a/b/deep.txt", "a/b/desktop.ini", ".stversions/kept~1.txt.encrypted",
          ".stversions/sub/kept~2.txt.encrypted", ".stversions/sub/deeper/kept~3.txt.encrypted",
          "a/.dropbox.cache/cached.txt", "a/.dropbox.cache/x/cached.txt", "target/t.txt"})
        WriteFile(m_root / name, "x");
    ASSERT_EQ(::symlink("target", (m_root / "linked").c_str()), 0);
    ASSERT_EQ(::symlink("../target", (m_root / "a/linked").c_str()), 0);
    FolderWalkReport report;
    std::vector<std::string> whole;
    // The unscoped walk is the reference: filtering its names through the scope gives what each
    // scoped walk below must list.
    for (const auto& info : CFilesList::WalkFolderTree(m_root.Path(), nullptr, report)) whole.push_back(info.m_name);

    // For "a" alone the expected list is a/in-a.txt; with its subfolders a/b/deep.txt joins it.
    // For "linked" and ".stversions" the reference has no names, so a walk started right there
    // must list nothing either, although files can be reached through both.
    for (const char* folder : {"", "a", "a/b", ".stversions", ".stversions/sub", ".stversions/sub/deeper",
                               "a/.dropbox.cache", "a/.dropbox.cache/x", "linked", "a/linked", "target"}) {
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(std::string(folder) + (deep ? " with its subfolders" : " alone"));
            ScanScope scope;
            scope.AddFolder(folder, deep);
            std::vector<std::string> expected;
            for (const auto& name : whole)
                if (scope.CoversFile(name)) expected.push_back(name);
            std::vector<std::string> listed;
            for (const auto& info : CFilesList::WalkFolderTree(m_root.Path(), nullptr, report, scope))
                listed.push_back(info.m_name);
            // Only the set of names is compared; the two walks need not meet them in the same
            // order.
            std::sort(expected.begin(), expected.end());
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, expected);
        }
    }
}

TEST_F(FolderWalk, IsDepthFirst) {
    for (const char* name : {"a/1", "a/2", "a/x/1", "a/x/2", "b/1", "b/y/1", "c"}) WriteFile(m_root / name, "");
    CFilesList list;
    ASSERT_TRUE(list.ReadFolderTree(m_root.Path(), nullptr));
    // Every folder's files form one run in the listing.
    const auto records = list.GetRecords();
    // Each prefix also matches the files of deeper folders, so "a/" covers the four files in a and
    // a/x together.
    for (const std::string prefix : {"a/", "a/x/", "b/", "b/y/"}) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i].m_name.starts_with(prefix)) at.push_back(i);
        }
        // front and back below need at least one match.
        ASSERT_FALSE(at.empty());
        // The matches form one run when their span equals their number. Four matches at 2 to 5
        // give 5 - 2 + 1 = 4; a foreign name in between would make the span 5.
        EXPECT_EQ(at.back() - at.front() + 1, at.size()) << prefix;
    }
}

TEST_F(FolderWalk, NamesThatAreNotUtf8AreLeftOutAndReported) {
    WriteFile(m_root / "good.txt", "");
    const std::string bad = m_root / "bad\xff.txt";
    const int fd = ::open(bad.c_str(), O_CREAT | O_WRONLY, 0600);
    // A file system that refuses such bytes in a name ends the test here.
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(platform::CreateFolders(m_root / "dir\xfe"));
    WriteFile(m_root / "dir\xfe/inner.txt", "");

    CFilesList list;
    FolderWalkReport report;
    // Names that are not UTF-8 are reported but leave the walk complete, so a caller has to look
    // at invalidNames to learn of them.
    EXPECT_TRUE(list.ReadFolderTree(m_root.Path(), nullptr, &report));
    EXPECT_EQ(SortedNames(list), std::vector<std::string>{"good.txt"});
    std::sort(report.invalidNames.begin(), report.invalidNames.end());
    // The folder is reported once, by its own name. It is not entered, so inner.txt appears in
    // neither list.
    EXPECT_EQ(report.invalidNames, (std::vector<std::string>{"bad\xff.txt", "dir\xfe"}));
    EXPECT_EQ(list.LastWalkReport().invalidNames.size(), 2u);
}

// The checks of an unreadable folder, as text ("" when all hold), so that they can run in a child.
std::string CheckUnreadableFolder(const std::string& root) {
    CFilesList list;
    FolderWalkReport report;
    std::string failures;
    if (list.ReadFolderTree(root, nullptr, &report)) failures += "walk reported complete; ";
    if (report.complete) failures += "report complete; ";
    // Only the folder that failed is named; locked/sub below it was never seen.
    if (report.unreadablePaths != std::vector<std::string>{"locked"}) failures += "unreadable paths wrong; ";
    if (SortedNames(list) != std::vector<std::string>{"3.txt", "a/1.txt", "z/2.txt"}) failures += "listing wrong; ";
    // The unreadable path itself counts as under it. locked2/x shares its first letters but not a
    // path component, so it must not match.
    if (!report.IsUnderUnreadablePath("locked/secret.txt") || !report.IsUnderUnreadablePath("locked") ||
        report.IsUnderUnreadablePath("locked2/x") || report.IsUnderUnreadablePath("a/1.txt")) {
        failures += "IsUnderUnreadablePath wrong; ";
    }
    return failures;
}

// A folder that cannot be read is reported; the walk goes on with the rest of the tree.
TEST_F(FolderWalk, UnreadableFolderDoesNotEndTheWalk) {
    for (const char* name : {"a/1.txt", "locked/secret.txt", "locked/sub/x.txt", "z/2.txt", "3.txt"}) {
        WriteFile(m_root / name, "");
    }
    ASSERT_EQ(::chmod((m_root / "locked").c_str(), 0), 0);
    // The effective user decides whether mode 0 has any effect, so an ordinary user can run the
    // checks in this process.
    if (::geteuid() != 0) {
        EXPECT_EQ(CheckUnreadableFolder(m_root.Path()), "");
        return;
    }
    // Permissions do not stop root: run the walk in a child that has given up root.
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
    int fds[2];
    // The pipe brings the child's findings back, since a gtest failure recorded in the child would
    // not reach this process.
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the fixture's destructors and the exit handlers run only
    // in the parent.
    if (child == 0) {
        ::close(fds[0]);
        std::string result = "cannot drop root";
        // The group has to go first: once setuid has given up root, setgid would no longer be
        // permitted.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) result = CheckUnreadableFolder(m_root.Path());
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[256];
    // Reading stops when read returns 0, which happens only after both write ends are closed: the
    // parent's just above, the child's when it exits. Without the close above, this loop would
    // wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (result == "cannot drop root") GTEST_SKIP() << "running as root and cannot drop root";
    EXPECT_EQ(result, "");
}

TEST(FolderWalkReportTest, PathsAtOrBelowUnreadableOnes) {
    FolderWalkReport report;
    report.unreadablePaths = {"a/b", "c", "x y/z"};  // sorted, as the walk leaves them
    // The cases sit close to the boundary: "a" is above "a/b" and "a/bc" beside it, so neither is
    // under it, while "a/b/c.txt" is.
    const struct {
        const char* name;
        bool under;
    } cases[] = {{"a/b", true},   {"a/b/c.txt", true}, {"a/bc", false},   {"a", false},      {"a/c", false},
                 {"c/d/e", true}, {"cd", false},       {"x y/z/1", true}, {"x y/zz", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(report.IsUnderUnreadablePath(c.name), c.under) << c.name;
    EXPECT_FALSE(FolderWalkReport{}.IsUnderUnreadablePath("a"));
}

TEST_F(FolderWalk, MissingRootIsIncomplete) {
    CFilesList list;
    FolderWalkReport report;
    EXPECT_FALSE(list.ReadFolderTree(m_root / "gone", nullptr, &report));
    // The missing root is itself recorded as unreadable, which puts every path below it, as the
    // next check shows with "anything".
    EXPECT_EQ(report.unreadablePaths, std::vector<std::string>{""});
    EXPECT_TRUE(report.IsUnderUnreadablePath("anything"));
    EXPECT_EQ(list.GetCount(), 0u);
    // Even a failed walk that lists nothing marks the list as changed.
    EXPECT_TRUE(list.IsChanged());
}

// Stops after a given number of questions.
struct StopAfter : IInterrupted {
    explicit StopAfter(int n) : left(n) {}
    // Answers false n times, then true: with 10 the eleventh question stops the walk, with 0 the
    // first one does.
    bool IsInterrupted() const override { return left-- <= 0; }
    // Mutable because IsInterrupted is const yet has to count down.
    mutable int left;
};

TEST_F(FolderWalk, InterruptionEndsTheWalkIncomplete) {
    for (int i = 0; i < 50; ++i) WriteFile(m_root / ("f" + std::to_string(i)), "");
    // Zero stops the walk at its first question, ten stops it partway through the 50 files.
    for (int asked : {0, 10}) {
        CFilesList list;
        StopAfter stop(asked);
        FolderWalkReport report;
        EXPECT_FALSE(list.ReadFolderTree(m_root.Path(), &stop, &report)) << asked;
        EXPECT_TRUE(report.interrupted);
        EXPECT_FALSE(report.complete);
        // Only an upper bound is checked, so the test does not depend on how many questions the
        // walk asks per file.
        EXPECT_LT(list.GetCount(), 50u);
    }
}

}  // namespace
}  // namespace quorvane
