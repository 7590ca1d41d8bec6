#include "platform/folder_change_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/isolated_child.h"
#include "support/temp_folder.h"

namespace quorvane::platform {

void PrintTo(const FolderChangeWatch::ChangedFolder& folder, std::ostream* out) {
    *out << "[" << folder.relative << (folder.withSubfolders ? "/**]" : "]");
}

namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempFolder;
using quorvane::testing::WriteFile;
using Kind = FolderChangeWatch::WaitResult::Kind;
using std::chrono::milliseconds;

// Long enough never to be reached when the event comes; only a failing test waits it out.
constexpr milliseconds kEventDeadline{10000};
// The one wait a test may spend to show that nothing is reported.
constexpr milliseconds kQuietWait{300};

std::string Describe(const FolderChangeWatch::WaitResult& r) {
    switch (r.kind) {
        case Kind::Timeout:
            return "timeout";
        case Kind::Changed:
            return "changed(" + std::to_string(r.root) + ")";
        case Kind::Stopped:
            return "stopped";
        case Kind::Failed:
            return std::string("failed(") + FolderWatchErrorText(r.failure.error) + ": " + r.failure.message + ")";
    }
    return "?";
}

std::string Changed(std::size_t root) { return "changed(" + std::to_string(root) + ")"; }

void AppendFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// As `touch -d` and copies that keep times set it: with the access time (the last-write time alone
// is told as a write).
void SetLastWriteTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Two roots as a share has them: the working folder first, the exchange folder second, and a
// folder outside both for moving things in and out.
class FolderChangeWatchTest : public ::testing::Test {
  public:
    void SetUp() override {
        fs::create_directories(Work());
        fs::create_directories(Exchange());
        fs::create_directories(Outside());
    }
    std::string Work() const { return m_temp / "work"; }
    std::string Exchange() const { return m_temp / "exchange"; }
    std::string Outside() const { return m_temp / "outside"; }
    std::string W(const std::string& rel) const { return Work() + "/" + rel; }
    std::string E(const std::string& rel) const { return Exchange() + "/" + rel; }
    std::string O(const std::string& rel) const { return Outside() + "/" + rel; }

    std::unique_ptr<FolderChangeWatch> Watch() {
        FolderWatchFailure failure;
        auto watch = FolderChangeWatch::Create({Work(), Exchange()}, &failure);
        EXPECT_NE(watch, nullptr) << FolderWatchErrorText(failure.error) << ": " << failure.message;
        return watch;
    }
    static std::string Next(FolderChangeWatch& watch, milliseconds timeout = kEventDeadline) {
        return Describe(watch.Wait(timeout));
    }

  protected:
    TempFolder m_temp;
};

using Place = FolderChangeWatch::ChangedFolder;

struct ChangeCase {
    const char* name;
    std::function<void(FolderChangeWatchTest&)> before;  // runs before the watch is set up
    std::function<void(FolderChangeWatchTest&)> act;
    std::size_t root;
    // The folders the report names, sorted: a file's folder alone, a folder created, deleted or
    // moved with everything below it.
    std::vector<Place> where;
};

TEST_F(FolderChangeWatchTest, EveryKindOfChangeIsOneChangeOfItsRoot) {
    auto none = [](FolderChangeWatchTest&) {};
    const std::vector<ChangeCase> cases = {
        {"file created", none, [](auto& t) { WriteFile(t.W("new.txt"), "x"); }, 0, {{"", false}}},
        {"file created in exchange", none, [](auto& t) { WriteFile(t.E("new.txt.encrypted"), "x"); }, 1, {{"", false}}},
        {"file written",
         [](auto& t) { WriteFile(t.E("a.txt"), "x"); },
         [](auto& t) { AppendFile(t.E("a.txt"), "y"); },
         1,
         {{"", false}}},
        {"file truncated",
         [](auto& t) { WriteFile(t.W("a.txt"), "xyz"); },
         [](auto& t) { ASSERT_EQ(::truncate(t.W("a.txt").c_str(), 1), 0); },
         0,
         {{"", false}}},
        {"file renamed",
         [](auto& t) { WriteFile(t.W("a.txt"), "x"); },
         [](auto& t) { fs::rename(t.W("a.txt"), t.W("b.txt")); },
         0,
         {{"", false}}},
        {"file deleted",
         [](auto& t) { WriteFile(t.E("a.txt"), "x"); },
         [](auto& t) { fs::remove(t.E("a.txt")); },
         1,
         {{"", false}}},
        {"file moved in",
         [](auto& t) { WriteFile(t.O("a.txt"), "x"); },
         [](auto& t) { fs::rename(t.O("a.txt"), t.W("a.txt")); },
         0,
         {{"", false}}},
        {"file moved out",
         [](auto& t) { WriteFile(t.E("a.txt"), "x"); },
         [](auto& t) { fs::rename(t.E("a.txt"), t.O("a.txt")); },
         1,
         {{"", false}}},
        {"empty folder created", none, [](auto& t) { fs::create_directory(t.E("sub")); }, 1, {{"sub", true}}},
        {"folder deleted",
         [](auto& t) { fs::create_directory(t.W("sub")); },
         [](auto& t) { fs::remove(t.W("sub")); },
         0,
         {{"sub", true}}},
        {"folder renamed",
         [](auto& t) { fs::create_directory(t.E("sub")); },
         [](auto& t) { fs::rename(t.E("sub"), t.E("sub2")); },
         1,
         {{"sub", true}, {"sub2", true}}},
        {"folder moved in with its files",
         [](auto& t) {
             WriteFile(t.O("tree/x/f.txt"), "x");
             fs::create_directory(t.W("a"));
         },
         [](auto& t) { fs::rename(t.O("tree"), t.W("a/tree")); },
         0,
         {{"a/tree", true}}},
        {"file written deep in a tree that existed before",
         [](auto& t) { WriteFile(t.W("a/b/c/d.txt"), "x"); },
         [](auto& t) { AppendFile(t.W("a/b/c/d.txt"), "y"); },
         0,
         {{"a/b/c", false}}},
        {"file created deep in the exchange tree",
         [](auto& t) { fs::create_directories(t.E("a/b")); },
         [](auto& t) { WriteFile(t.E("a/b/new"), "x"); },
         1,
         {{"a/b", false}}},
        {"file's times set (touch -d)",
         [](auto& t) { WriteFile(t.W("a.txt"), "x"); },
         [](auto& t) { SetLastWriteTime(t.W("a.txt"), 23456); },
         0,
         {{"", false}}},
        {"file's times set deep in the exchange tree",
         [](auto& t) { WriteFile(t.E("a/b/c.encrypted"), "x"); },
         [](auto& t) { SetLastWriteTime(t.E("a/b/c.encrypted"), 23456); },
         1,
         {{"a/b", false}}},
        {"file written in a folder renamed a moment before",
         [](auto& t) { WriteFile(t.W("a/old/f.txt"), "x"); },
         [](auto& t) {
             fs::rename(t.W("a/old"), t.W("a/new"));
             AppendFile(t.W("a/new/f.txt"), "y");
         },
         0,
         {{"a/new", true}, {"a/old", true}}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Work());
        fs::remove_all(Exchange());
        fs::remove_all(Outside());
        SetUp();
        c.before(*this);
        auto watch = Watch();
        ASSERT_NE(watch, nullptr);
        c.act(*this);
        const auto result = watch->Wait(kEventDeadline);
        EXPECT_EQ(Describe(result), Changed(c.root));
        EXPECT_FALSE(result.everything);
        EXPECT_EQ(result.folders, c.where);
        // Every event of the action was queued when it returned and was read at that wake.
        EXPECT_EQ(Next(*watch, milliseconds(0)), "timeout");
    }
}

TEST_F(FolderChangeWatchTest, BothRootsChangedReportsTheWorkingFolderFirst) {
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    WriteFile(E("x.encrypted"), "1");
    WriteFile(W("x"), "1");
    EXPECT_EQ(Next(*watch), Changed(0));
    EXPECT_EQ(Next(*watch, milliseconds(0)), Changed(1));
    EXPECT_EQ(Next(*watch, milliseconds(0)), "timeout");
}

TEST_F(FolderChangeWatchTest, FoldersCreatedLaterAreWatched) {
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    fs::create_directory(W("later"));
    EXPECT_EQ(Next(*watch), Changed(0));
    WriteFile(W("later/file.txt"), "x");
    EXPECT_EQ(Next(*watch), Changed(0));

    // Created in one go: the inner folders exist before the outer one's watch does, so only
    // the walk of the new folder can find them.
    fs::create_directories(E("p/q/r"));
    EXPECT_EQ(Next(*watch), Changed(1));
    WriteFile(E("p/q/r/file.encrypted"), "x");
    EXPECT_EQ(Next(*watch), Changed(1));
}

// Every folder costs a watch of the user's: past the budget the roots stay watched, no further
// folder is, and the caller is told to rescan instead.
TEST_F(FolderChangeWatchTest, PastTheBudgetNoFurtherFolderIsWatched) {
    struct BudgetOverride {
        explicit BudgetOverride(std::size_t budget) { FolderChangeWatch::SetWatchBudgetOverride(budget); }
        ~BudgetOverride() { FolderChangeWatch::SetWatchBudgetOverride(0); }
    };
    EXPECT_GE(FolderChangeWatch::WatchBudget(), 1u);
    for (const char* folder : {"a", "b", "c", "d/e"}) fs::create_directories(W(folder));
    {
        BudgetOverride budget(10);
        auto watch = Watch();
        ASSERT_NE(watch, nullptr);
        EXPECT_EQ(watch->WatchCount(), 7u);  // both roots, a, b, c, d, d/e
        EXPECT_FALSE(watch->BudgetReached());
    }
    BudgetOverride budget(4);
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->WatchCount(), 4u);
    EXPECT_TRUE(watch->BudgetReached());
    // New folders a peer creates cost nothing more; the roots still report changes.
    fs::create_directories(E("p/q"));
    EXPECT_EQ(Next(*watch), Changed(1));
    EXPECT_EQ(watch->WatchCount(), 4u);
    WriteFile(E("top.encrypted"), "x");
    EXPECT_EQ(Next(*watch), Changed(1));
}

TEST_F(FolderChangeWatchTest, TreeMovedInIsWatchedAndTreeMovedOutIsDropped) {
    WriteFile(W("inside/deep/keep.txt"), "x");
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    const std::size_t initial = watch->WatchCount();  // two roots, inside, inside/deep
    EXPECT_EQ(initial, 4u);

    WriteFile(O("tree/u/v/w.txt"), "x");
    fs::rename(O("tree"), E("tree"));
    EXPECT_EQ(Next(*watch), Changed(1));
    WriteFile(E("tree/u/v/new.txt"), "x");
    EXPECT_EQ(Next(*watch), Changed(1));
    EXPECT_EQ(watch->WatchCount(), initial + 3);

    // Renamed within the tree: still watched under the new name.
    fs::rename(W("inside"), W("renamed"));
    EXPECT_EQ(Next(*watch), Changed(0));
    WriteFile(W("renamed/deep/new.txt"), "x");
    EXPECT_EQ(Next(*watch), Changed(0));

    // Moved away: its folders are no longer watched.
    fs::rename(E("tree"), O("tree"));
    EXPECT_EQ(Next(*watch), Changed(1));
    EXPECT_EQ(watch->WatchCount(), initial);
}

TEST_F(FolderChangeWatchTest, FolderAttributeChangesReadsAndLinkedFoldersAreNotChanges) {
    WriteFile(W("a.txt"), "content");
    WriteFile(E("sub/b.encrypted"), "content");
    WriteFile(O("linked/c.txt"), "content");
    fs::create_directory_symlink(O("linked"), W("link"));
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->WatchCount(), 3u);  // the link is not followed

    // A folder's own mode and times, of a root and of a folder below one.
    ASSERT_EQ(::chmod(Exchange().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(E("sub").c_str(), 0700), 0);
    SetLastWriteTime(E("sub"), 23456);
    SetLastWriteTime(Work(), 23456);
    EXPECT_EQ(quorvane::testing::ReadFile(W("a.txt")), "content");
    AppendFile(O("linked/c.txt"), "more");
    WriteFile(O("linked/d.txt"), "new");

    EXPECT_EQ(Next(*watch, kQuietWait), "timeout");
}

// A file system mounted below a root raises no event there: the mount table tells, and the
// mount point counts as a folder made there, its new tree watched. Unmounted, the folder it hid
// is watched again.
TEST_F(FolderChangeWatchTest, AFileSystemMountedOrUnmountedBelowARootIsAChangeAndWatched) {
    WriteFile(W("disk/under.txt"), "hidden while the disk is mounted");
    const std::string point = W("disk");
    const int code = quorvane::testing::RunIsolated([&] {
        auto watch = FolderChangeWatch::Create({Work(), Exchange()});
        if (!watch) return 1;
        if (::mount("none", point.c_str(), "tmpfs", 0, "size=1m") != 0) return quorvane::testing::kCannotIsolate;
        auto result = watch->Wait(kEventDeadline);
        if (result.kind != Kind::Changed || result.root != 0) return 2;
        if (result.everything || result.folders != std::vector<Place>{{"disk", true}}) return 3;
        AppendFile(W("disk/on-the-disk.txt"), "x");
        result = watch->Wait(kEventDeadline);
        if (result.kind != Kind::Changed || result.folders != std::vector<Place>{{"disk", false}}) return 4;

        if (::umount(point.c_str()) != 0) return 5;
        // Told by the watches of the disk and by the mount table, both signalled by the unmount.
        result = watch->Wait(kEventDeadline);
        if (result.kind != Kind::Changed || result.root != 0) return 6;
        while (watch->Wait(milliseconds(0)).kind == Kind::Changed) {
        }
        AppendFile(W("disk/under.txt"), "x");
        result = watch->Wait(kEventDeadline);
        if (result.kind != Kind::Changed || result.folders != std::vector<Place>{{"disk", false}}) return 7;
        return 0;
    });
    if (code == quorvane::testing::kCannotIsolate) GTEST_SKIP() << "mount namespaces are not available here";
    EXPECT_EQ(code, 0);
}

TEST_F(FolderChangeWatchTest, StopWakesABlockedWaitAtOnceAndStays) {
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    std::atomic<bool> waiting{false};
    FolderChangeWatch::WaitResult result;
    std::thread waiter([&] {
        waiting = true;
        result = watch->Wait(milliseconds(60000));
    });
    while (!waiting) std::this_thread::yield();
    watch->Stop();
    waiter.join();
    EXPECT_EQ(Describe(result), "stopped");
    // Final, even with a change waiting.
    WriteFile(W("x"), "1");
    EXPECT_EQ(Next(*watch), "stopped");
}

TEST_F(FolderChangeWatchTest, SetupFailsForMissingOrNonFolderRoots) {
    WriteFile(W("file"), "x");
    struct Case {
        std::vector<std::string> roots;
        FolderWatchError error;
        std::size_t root;
    };
    const std::vector<Case> cases = {
        {{W("missing"), Exchange()}, FolderWatchError::RootMissing, 0},
        {{Work(), E("missing")}, FolderWatchError::RootMissing, 1},
        {{Work(), W("file/below")}, FolderWatchError::RootMissing, 1},
        {{Work(), ""}, FolderWatchError::RootMissing, 1},
        {{W("file"), Exchange()}, FolderWatchError::RootNotFolder, 0},
        {{}, FolderWatchError::RootMissing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roots.empty() ? std::string("no roots") : c.roots.back());
        FolderWatchFailure failure;
        EXPECT_EQ(FolderChangeWatch::Create(c.roots, &failure), nullptr);
        EXPECT_EQ(failure.error, c.error);
        EXPECT_EQ(failure.root, c.root);
    }
    EXPECT_TRUE(FolderChangeWatch::CanWatch(Work()));
    EXPECT_FALSE(FolderChangeWatch::CanWatch(W("missing")));
    EXPECT_FALSE(FolderChangeWatch::CanWatch(W("file")));
}

TEST_F(FolderChangeWatchTest, RootDeletedOrMovedAwayIsAFailure) {
    struct Case {
        const char* name;
        std::function<void(FolderChangeWatchTest&)> act;
        std::size_t root;
    };
    const std::vector<Case> cases = {
        {"working folder deleted", [](auto& t) { fs::remove_all(t.Work()); }, 0},
        {"exchange folder deleted", [](auto& t) { fs::remove_all(t.Exchange()); }, 1},
        {"exchange folder moved away", [](auto& t) { fs::rename(t.Exchange(), t.O("moved")); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Work());
        fs::remove_all(Exchange());
        fs::remove_all(Outside());
        SetUp();
        WriteFile(W("sub/a.txt"), "x");
        WriteFile(E("sub/a.txt.encrypted"), "x");
        auto watch = Watch();
        ASSERT_NE(watch, nullptr);
        c.act(*this);
        const auto result = watch->Wait(kEventDeadline);
        EXPECT_EQ(result.kind, Kind::Failed) << Describe(result);
        EXPECT_EQ(result.failure.error, FolderWatchError::RootGone);
        EXPECT_EQ(result.failure.root, c.root);
        EXPECT_EQ(watch->Wait(milliseconds(0)).kind, Kind::Failed);  // final
    }
}

int MaxQueuedEvents() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    int value = 16384;
    in >> value;
    return value;
}

TEST_F(FolderChangeWatchTest, QueueOverflowIsAChangeOfEveryRootAndTheWatchGoesOn) {
    fs::create_directory(W("many"));
    auto watch = Watch();
    ASSERT_NE(watch, nullptr);
    const int files = std::max(20000, MaxQueuedEvents() + 1000);
    for (int i = 0; i < files; ++i) {
        const int fd = ::open((W("many/f") + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Made after the queue was full: its creation is lost with the overflow.
    fs::create_directory(W("late"));

    // Where is lost with the events: both whole trees changed.
    const auto working = watch->Wait(kEventDeadline);
    EXPECT_EQ(Describe(working), Changed(0));
    EXPECT_TRUE(working.everything);
    // Only the overflow can tell the exchange folder changed.
    const auto exchange = watch->Wait(milliseconds(0));
    EXPECT_EQ(Describe(exchange), Changed(1));
    EXPECT_TRUE(exchange.everything);
    EXPECT_EQ(Next(*watch, milliseconds(0)), "timeout");
    // The walk after the overflow found the folder whose event was lost.
    WriteFile(W("late/after.txt"), "x");
    EXPECT_EQ(Next(*watch), Changed(0));
    WriteFile(E("after.encrypted"), "x");
    EXPECT_EQ(Next(*watch), Changed(1));
}

// The inotify limits are counted per user namespace, so a child can lower them for itself.
bool SetWatchLimit(int limit) {
    return quorvane::testing::WriteSmallFile("/proc/sys/user/max_inotify_watches", std::to_string(limit));
}

TEST_F(FolderChangeWatchTest, WatchLimitReachedIsToldApart) {
    fs::create_directories(W("a/b"));
    fs::create_directories(W("c"));
    fs::create_directories(E("d"));
    const int code = quorvane::testing::RunIsolated([this] {
        if (!SetWatchLimit(3)) return quorvane::testing::kCannotIsolate;
        // Six folders do not fit under three watches.
        FolderWatchFailure failure;
        if (FolderChangeWatch::Create({Work(), Exchange()}, &failure) != nullptr) return 1;
        if (failure.error != FolderWatchError::WatchLimitReached) return 2;
        if (FolderChangeWatch::CanWatch(Work())) return 3;
        if (!FolderChangeWatch::CanWatch(Exchange())) return 4;

        // Reaching the limit later, with folders that appear while watched, ends the watch.
        fs::remove_all(W("a"));
        fs::remove_all(W("c"));
        auto watch = FolderChangeWatch::Create({Work(), Exchange()}, &failure);  // three folders
        if (watch == nullptr) return 5;
        fs::create_directories(W("n1"));
        for (int i = 0; i < 10; ++i) {
            const auto r = watch->Wait(kEventDeadline);
            if (r.kind == Kind::Failed) return r.failure.error == FolderWatchError::WatchLimitReached ? 0 : 6;
            if (r.kind != Kind::Changed) return 7;
        }
        return 8;
    });
    if (code == quorvane::testing::kCannotIsolate) GTEST_SKIP() << "user namespaces are not available here";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quorvane::platform
