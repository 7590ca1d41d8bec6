#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system_type.h"
#include "platform/folder_change_watch.h"
#include "share_test_support.h"
#include "shares/folder_watcher.h"

namespace quorvane {
namespace {

using testing::LogFile;
using testing::QueuedScan;
using testing::ShareTest;
using testing::TakeQueuedScans;
using testing::TestFolders;
using testing::WaitFor;
using testing::WriteFile;

const std::string kWorkingChange = "Pair::CWatchChangesThreadEntryPoint: Changes in Working folder for pair ";
const std::string kExchangeChange = "Pair::CWatchChangesThreadEntryPoint: Changes in the encrypted folder for pair ";
const std::string kStarted = "Pair::CWatchChangesThreadEntryPoint: Start watching for changes... for pair ";
const std::string kEnded = "Pair::CWatchChangesThreadEntryPoint: Watching for changes is stoped now for pair ";

void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0) << path; }
void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from;
}

class CallbackListener : public IPairsUpdateNotification {
  public:
    explicit CallbackListener(std::function<void()> action) : m_action(std::move(action)) {}
    void PairsUpdated() override { m_action(); }

  private:
    std::function<void()> m_action;
};

// A share whose watcher is running, with nothing waiting for it; the log counts what the
// watcher did from then on.
class WatcherTest : public ShareTest {
  protected:
    // `prepare` fills the folders before the watcher starts.
    std::shared_ptr<Pair> WatchedShare(const std::string& name,
                                       const std::function<void(const TestFolders&)>& prepare = {}) {
        const auto folders = MakeFolders(name);
        if (prepare) prepare(folders);
        auto pair = std::make_shared<Pair>(folders.working, folders.exchange, "pw", name);
        if (!m_service->AddUpdatePair(pair)) return nullptr;
        (void)TakeQueuedScans(*m_runner);
        const std::string id = std::to_string(pair->m_id);
        if (!WaitFor([&] { return m_log.Count(kStarted + id + "\n") >= 1; })) return nullptr;
        m_createdBefore[pair->m_id] = Created(pair->m_id);
        return pair;
    }
    // Tasks created for the share (the scans the watcher built) since WatchedShare.
    int ScansAsked(int id) const { return Created(id) - m_createdBefore.at(id); }
    int Created(int id) const { return m_log.Count("->Created Task for pair " + std::to_string(id) + "\n"); }
    int Reactions(const std::string& kind, int id) const { return m_log.Count(kind + std::to_string(id) + "\n"); }
    int LiveWatchers(int id) const {
        return m_log.Count(kStarted + std::to_string(id) + "\n") - m_log.Count(kEnded + std::to_string(id) + "\n");
    }

    LogFile m_log;
    std::map<int, int> m_createdBefore;
};

// ---- what counts as a change ----

struct ChangeCase {
    const char* name;
    bool exchange;  // the change is made in the exchange folder (else the working folder)
    std::function<void(const std::string& root)> prepare;
    std::function<void(const std::string& root)> act;
};

void PrintTo(const ChangeCase& change, std::ostream* os) { *os << change.name; }

void Nothing(const std::string&) {}
void OneFile(const std::string& root) { WriteFile(root + "/a.txt", "one"); }
void OneFolder(const std::string& root) { MakeFolder(root + "/dir"); }
void DeepFile(const std::string& root) {
    MakeFolder(root + "/x");
    MakeFolder(root + "/x/y");
    WriteFile(root + "/x/y/deep.txt", "deep");
}
// The last-write time as `touch -d` or a copy that keeps times sets it: with the access time (the
// last-write time alone is told as a write).
void SetLastWriteTime(const std::string& path) {
    const timespec times[2] = {{2000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

const ChangeCase kChanges[] = {
    {"WorkingFileCreated", false, Nothing, [](const std::string& r) { WriteFile(r + "/new.txt", "new"); }},
    {"WorkingFileWritten", false, OneFile,
     [](const std::string& r) {
         const int fd = ::open((r + "/a.txt").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         ::close(fd);
     }},
    {"WorkingFileRenamed", false, OneFile, [](const std::string& r) { Rename(r + "/a.txt", r + "/b.txt"); }},
    {"WorkingFileDeleted", false, OneFile,
     [](const std::string& r) { ASSERT_EQ(::unlink((r + "/a.txt").c_str()), 0); }},
    {"WorkingFolderCreated", false, Nothing, OneFolder},
    {"WorkingFolderRenamed", false, OneFolder, [](const std::string& r) { Rename(r + "/dir", r + "/moved"); }},
    {"WorkingFolderDeleted", false, OneFolder,
     [](const std::string& r) { ASSERT_EQ(::rmdir((r + "/dir").c_str()), 0); }},
    {"WorkingDeepFileWritten", false, DeepFile,
     [](const std::string& r) { WriteFile(r + "/x/y/deep.txt", "changed"); }},
    {"WorkingFileTimesSet", false, OneFile, [](const std::string& r) { SetLastWriteTime(r + "/a.txt"); }},
    {"ExchangeFileCreated", true, Nothing, [](const std::string& r) { WriteFile(r + "/n.txt.encrypted", "new"); }},
    {"ExchangeFileWritten", true, OneFile, [](const std::string& r) { WriteFile(r + "/a.txt", "rewritten"); }},
    {"ExchangeFileRenamed", true, OneFile, [](const std::string& r) { Rename(r + "/a.txt", r + "/c.txt"); }},
    {"ExchangeFileDeleted", true, OneFile,
     [](const std::string& r) { ASSERT_EQ(::unlink((r + "/a.txt").c_str()), 0); }},
    {"ExchangeEmptyFolderCreated", true, Nothing, OneFolder},
    {"ExchangeDeepFileDeleted", true, DeepFile,
     [](const std::string& r) { ASSERT_EQ(::unlink((r + "/x/y/deep.txt").c_str()), 0); }},
    {"ExchangeDeepFileTimesSet", true, DeepFile, [](const std::string& r) { SetLastWriteTime(r + "/x/y/deep.txt"); }},
};

class ChangeKindTest : public WatcherTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeKindTest, MarksTheShareDirtyAndAsksForOneScan) {
    const ChangeCase& change = GetParam();
    auto pair =
        WatchedShare("share", [&](const TestFolders& f) { change.prepare(change.exchange ? f.exchange : f.working); });
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(pair->m_dirty);
    change.act(change.exchange ? pair->m_exchangeFolder : pair->m_workingFolder);

    const std::string& seen = change.exchange ? kExchangeChange : kWorkingChange;
    const std::string& other = change.exchange ? kWorkingChange : kExchangeChange;
    ASSERT_TRUE(WaitFor([&] { return Reactions(seen, 0) >= 1; }));
    EXPECT_TRUE(pair->m_dirty);
    EXPECT_EQ(Reactions(other, 0), 0);
    EXPECT_EQ(ScansAsked(0), 1);
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanOnChange}}));
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeKindTest, ::testing::ValuesIn(kChanges),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WatcherTest, FoldersCreatedAfterTheStartAreWatchedToo) {
    auto pair = WatchedShare("share");
    ASSERT_NE(pair, nullptr);
    const std::string& root = pair->m_workingFolder;
    // A folder with a subfolder made right after it, before its own watch may exist.
    MakeFolder(root + "/later");
    MakeFolder(root + "/later/inner");
    // Events of one watch are read in order and the working folder is reported first: once a
    // later change of the exchange folder is seen, every reaction to the folders above is over.
    WriteFile(pair->m_exchangeFolder + "/barrier.txt", "b");
    ASSERT_TRUE(WaitFor([&] { return Reactions(kExchangeChange, 0) >= 1; }));
    ASSERT_GE(Reactions(kWorkingChange, 0), 1);
    const int before = Reactions(kWorkingChange, 0);
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanOnChange}}));
    ASSERT_TRUE(m_service->SetDirtyPair(0, false));

    WriteFile(root + "/later/inner/file.txt", "x");
    ASSERT_TRUE(WaitFor([&] { return Reactions(kWorkingChange, 0) > before && pair->m_dirty; }));
    EXPECT_TRUE(WaitFor([&] { return ScansAsked(0) == 2; }));
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanOnChange}}));
}

// Where the scan that the first change asked for waits while more changes come.
enum class ScanWaits { InQueue, InStartDelay };

class BurstTest : public WatcherTest, public ::testing::WithParamInterface<ScanWaits> {
  protected:
    void TearDown() override {
        WatcherTest::TearDown();
        CScanFoldersTask::SetDefaultStartDelay(m_defaultDelay);
    }
    std::uint32_t m_defaultDelay = CScanFoldersTask::DefaultStartDelay();
};

TEST_P(BurstTest, ManyChangesWhileTheScanWaitsAskForOneScan) {
    auto pair = WatchedShare("share", [](const TestFolders& f) {
        WriteFile(f.working + "/a.txt", "a");
        WriteFile(f.exchange + "/b.txt.encrypted", "b");
    });
    ASSERT_NE(pair, nullptr);
    std::shared_ptr<TaskRunner> runner = m_runner;
    if (GetParam() == ScanWaits::InStartDelay) {
        // A real runner: the scan starts its thread and waits out a long start delay in the pool.
        CScanFoldersTask::SetDefaultStartDelay(3600 * 1000);
        runner = std::make_shared<TaskRunner>();
        InstallTaskRunner(runner);
    }
    const std::string& w = pair->m_workingFolder;
    const std::string& e = pair->m_exchangeFolder;
    // One event only (a new folder): no late event of it can meet the scan between queue and pool,
    // where the runner's lists do not show it.
    MakeFolder(w + "/first");
    ASSERT_TRUE(WaitFor([&] { return ScansAsked(0) == 1; }));
    if (GetParam() == ScanWaits::InStartDelay) {
        ASSERT_TRUE(WaitFor([&] { return runner->Pool().HasTaskForPair(0); }));
    }

    const std::vector<std::function<void()>> changes = {
        [&] { WriteFile(w + "/a.txt", "again"); },
        [&] { Rename(w + "/a.txt", w + "/a2.txt"); },
        [&] { ASSERT_EQ(::rmdir((w + "/first").c_str()), 0); },
        [&] { MakeFolder(w + "/sub"); },
        [&] { WriteFile(w + "/sub/in.txt", "in"); },
        [&] { WriteFile(e + "/c.txt.encrypted", "c"); },
        [&] { Rename(e + "/b.txt.encrypted", e + "/b2.txt.encrypted"); },
        [&] { MakeFolder(e + "/empty"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(m_service->SetDirtyPair(0, false));
        changes[i]();
        ASSERT_TRUE(WaitFor([&] { return pair->m_dirty.load(); }));
    }
    EXPECT_EQ(ScansAsked(0), 1);
    EXPECT_EQ(runner->Queue().Count() + runner->Pool().Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Waits, BurstTest, ::testing::Values(ScanWaits::InQueue, ScanWaits::InStartDelay),
                         [](const auto& test) {
                             return test.param == ScanWaits::InQueue ? "InQueue" : "InStartDelay";
                         });

// A retry backing off from a lasting problem may wait minutes; a new edit must not wait with it.
TEST_F(BurstTest, AChangeReplacesARetryThatWaitsOutItsBackOff) {
    auto pair = WatchedShare("share");
    ASSERT_NE(pair, nullptr);
    CScanFoldersTask::SetDefaultStartDelay(3600 * 1000);
    auto runner = std::make_shared<TaskRunner>();
    InstallTaskRunner(runner);
    auto retry = std::make_unique<CScanFoldersTask>(0, ScanDirtyRetry);
    retry->SetStartDelay(3600 * 1000);
    runner->SubmitTask(std::move(retry));
    ASSERT_TRUE(WaitFor([&] { return runner->Pool().HasTaskForPair(0) && !runner->Pool().HasBusyTaskForPair(0); }));
    const int canceledBefore = m_log.Count("Task canceled before execution\n");

    WriteFile(pair->m_workingFolder + "/edited.txt", "edit");
    EXPECT_TRUE(WaitFor([&] { return ScansAsked(0) == 2; }));
    // The change's scan took the retry's place: the retry ended without running.
    EXPECT_TRUE(WaitFor([&] { return m_log.Count("Task canceled before execution\n") == canceledBefore + 1; }));
    EXPECT_TRUE(WaitFor([&] { return runner->Queue().Count() + runner->Pool().Count() == 1; }));
}

TEST_F(WatcherTest, FolderAttributeChangesAskForNothing) {
    auto pair = WatchedShare("share", [](const TestFolders& f) {
        WriteFile(f.working + "/a.txt", "a");
        MakeFolder(f.working + "/dir");
    });
    ASSERT_NE(pair, nullptr);
    const std::string dir = pair->m_workingFolder + "/dir";
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(pair->m_workingFolder.c_str(), 0755), 0);
    SetLastWriteTime(dir);
    SetLastWriteTime(pair->m_workingFolder);
    ASSERT_EQ(::chown(dir.c_str(), ::getuid(), ::getgid()), 0);
    // Events of one watch arrive in order, and the working folder is reported first: once the
    // exchange folder's change is seen, a working-folder change would have been seen before it.
    WriteFile(pair->m_exchangeFolder + "/marker.txt", "m");
    ASSERT_TRUE(WaitFor([&] { return Reactions(kExchangeChange, 0) >= 1; }));
    EXPECT_EQ(Reactions(kWorkingChange, 0), 0);
    EXPECT_EQ(ScansAsked(0), 1);
}

TEST_F(WatcherTest, AnyWaitingTaskOfTheShareStopsTheRequest) {
    auto waiting = std::make_shared<Pair>("/w3", "/e3.exchange", "pw");
    waiting->m_id = 3;
    auto idle = std::make_shared<Pair>("/w4", "/e4.exchange", "pw");
    idle->m_id = 4;
    // Any kind of task of the share counts.
    m_runner->SubmitTask(std::make_unique<testing::IdleTask>(3));
    ProcessChangeEvent(*waiting);
    ProcessChangeEvent(*idle);
    EXPECT_TRUE(waiting->m_dirty);
    EXPECT_TRUE(idle->m_dirty);
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{3, -1}, {4, ScanOnChange}}));
}

TEST_F(WatcherTest, AFolderThatGoesAwayEndsTheWatcherAndTheShareIsNotWatchable) {
    auto pair = WatchedShare("share");
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->m_watchable);
    Rename(pair->m_exchangeFolder, pair->m_exchangeFolder + ".gone");
    ASSERT_TRUE(WaitFor([&] { return m_log.Count(kEnded + "0\n") == 1; }));
    EXPECT_FALSE(pair->m_watchable);
    EXPECT_EQ(m_log.Count("INFO: Pair " + pair->m_workingFolder + " is NOT watchable\n"), 1);
    EXPECT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
    // The rescan takes over.
    m_service->ScanPairsWithoutNotification();
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanOnChange}}));
}

// ---- pause, continue, stop ----

TEST_F(WatcherTest, PausedShareAsksForNothingAndContinueWatchesAgain) {
    auto pair = WatchedShare("share");
    ASSERT_NE(pair, nullptr);
    m_service->PauseContinueAllPairs(true);
    ASSERT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
    WriteFile(pair->m_workingFolder + "/while-paused.txt", "p");
    WriteFile(pair->m_exchangeFolder + "/while-paused.txt.encrypted", "p");

    m_service->PauseContinueAllPairs(false);
    ASSERT_TRUE(WaitFor([&] { return m_log.Count(kStarted + "0\n") == 2; }));
    EXPECT_FALSE(pair->m_dirty);
    EXPECT_EQ(ScansAsked(0), 0);
    EXPECT_EQ(m_runner->Queue().Count(), 0u);

    WriteFile(pair->m_workingFolder + "/after.txt", "a");
    ASSERT_TRUE(WaitFor([&] { return ScansAsked(0) == 1; }));
    EXPECT_TRUE(pair->m_dirty);
}

TEST_F(WatcherTest, PauseAndContinueInQuickSuccessionLeaveOneWatcherPerShare) {
    auto a = WatchedShare("a");
    auto b = WatchedShare("b");
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 25; ++i) {
        m_service->PauseContinueAllPairs(true);
        m_service->PauseContinueAllPairs(false);
    }
    // Each stop waits for its thread, so of the 26 watchers of a share only the last one runs.
    EXPECT_TRUE(WaitFor([&] { return m_log.Count(kStarted + "0\n") == 26 && m_log.Count(kStarted + "1\n") == 26; }));
    EXPECT_EQ(LiveWatchers(0), 1);
    EXPECT_EQ(LiveWatchers(1), 1);

    WriteFile(a->m_workingFolder + "/x.txt", "x");
    ASSERT_TRUE(WaitFor([&] { return Reactions(kWorkingChange, 0) >= 1; }));
    // The one watcher of share 0 asks for scans of share 0 alone. The write may reach it as more
    // than one event, and a later one may ask again once the first scan was taken from the queue.
    EXPECT_GE(ScansAsked(0), 1);
    const auto queued = TakeQueuedScans(*m_runner);
    ASSERT_FALSE(queued.empty());
    for (const auto& scan : queued) EXPECT_EQ(scan, (QueuedScan{0, ScanOnChange}));
    EXPECT_EQ(ScansAsked(1), 0);
}

// The service holds its lock while it stops a watcher, and a watcher that reacts to a change
// needs that lock to build its scan. The stop gives up after its bound; the old watcher then
// builds its scan, finds itself stopped, drops the scan and ends; the share stays dirty.
TEST_F(WatcherTest, PauseWhileTheWatcherWaitsForTheServiceLock) {
    auto pair = WatchedShare("share");
    ASSERT_NE(pair, nullptr);
    auto listener = std::make_shared<CallbackListener>([&] {
        WriteFile(pair->m_workingFolder + "/new.txt", "n");
        // The watcher is building its scan: next it asks for the lock this thread holds.
        if (!WaitFor([&] { return ScansAsked(0) == 1; })) return;
        m_service->PauseContinueAllPairs(true);
        m_service->PauseContinueAllPairs(false);
    });
    m_service->SetNotification(listener);
    EXPECT_TRUE(m_service->SetNewPassword(0, "other"));
    m_service->SetNotification(nullptr);
    EXPECT_EQ(ScansAsked(0), 1);

    ASSERT_TRUE(WaitFor([&] { return m_log.Count(kEnded + "0\n") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return m_log.Count(kStarted + "0\n") == 2; }));
    EXPECT_EQ(m_runner->Queue().Count(), 0u);
    EXPECT_TRUE(pair->m_dirty);

    // The new watcher reacts.
    const int reactions = Reactions(kWorkingChange, 0);
    WriteFile(pair->m_workingFolder + "/later.txt", "l");
    ASSERT_TRUE(WaitFor([&] { return Reactions(kWorkingChange, 0) > reactions; }));
    EXPECT_EQ(ScansAsked(0), 2);
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanOnChange}}));
    EXPECT_EQ(LiveWatchers(0), 1);
}

// ---- removal against a busy watcher ----

TEST_F(WatcherTest, RemovingAShareWhoseWatcherWaitsForTheLock) {
    auto pair = WatchedShare("share");
    ASSERT_NE(pair, nullptr);
    const std::string working = pair->m_workingFolder;
    std::weak_ptr<Pair> weak = pair;
    pair.reset();
    std::atomic<bool> removed{false};
    std::thread remover;
    auto listener = std::make_shared<CallbackListener>([&] {
        WriteFile(working + "/new.txt", "n");
        if (!WaitFor([&] { return ScansAsked(0) == 1; })) return;
        remover = std::thread([&] { removed = m_service->RemovePair(0); });
        (void)WaitFor([&] { return m_log.Count("CPairService::RemovePair pair: 0\n") == 1; });
    });
    m_service->SetNotification(listener);
    EXPECT_TRUE(m_service->SetNewPassword(0, "other"));
    m_service->SetNotification(nullptr);
    ASSERT_TRUE(remover.joinable());
    remover.join();
    EXPECT_TRUE(removed);
    // Whoever let go last, the pair is freed and its watcher ends.
    EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
    EXPECT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
    EXPECT_EQ(m_service->GetPairById(0), nullptr);
}

// A watcher that builds a scan holds the service while it looks its share up, so it may be the
// service's last owner: the service then ends on the watcher thread and stops that very watcher.
TEST_F(WatcherTest, TheServiceMayEndOnItsWatchersThread) {
    auto pair = WatchedShare("share");
    ASSERT_NE(pair, nullptr);
    const std::string working = pair->m_workingFolder;
    std::weak_ptr<Pair> weakPair = pair;
    pair.reset();
    std::weak_ptr<CPairService> weakService = m_service;
    auto listener = std::make_shared<CallbackListener>([&] {
        // Once the watcher asks for the lock this thread holds, it holds the service.
        m_log.SetLevel(LogLevel::LOCK);
        WriteFile(working + "/new.txt", "n");
        if (!WaitFor([&] { return m_log.Count("LOCK: Lock - m_Mutex - GetPairById\n") == 1; })) return;
        // Left to the watcher alone; this call still runs in it, as the watcher waits for its lock.
        EndPairService();
        m_service.reset();
    });
    m_service->SetNotification(listener);
    listener.reset();
    EXPECT_TRUE(m_service->SetNewPassword(0, "changed"));
    EXPECT_TRUE(WaitFor([&] { return weakService.expired() && weakPair.expired(); }));
    EXPECT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
    EXPECT_EQ(m_runner->Queue().Count(), 0u);
}

TEST_F(WatcherTest, RemovingSharesWhileTheirWatchersWork) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto pair = WatchedShare("s" + std::to_string(round));
        ASSERT_NE(pair, nullptr);
        const int id = pair->m_id;
        const std::string working = pair->m_workingFolder;
        const std::string exchange = pair->m_exchangeFolder;
        std::weak_ptr<Pair> weak = pair;
        pair.reset();
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            for (int n = 0; writing; ++n) {
                WriteFile(working + "/f.txt", std::to_string(n));
                WriteFile(exchange + "/f.txt.encrypted", std::to_string(n));
                // Taking the scans away makes the watcher build a new one at every change.
                (void)TakeQueuedScans(*m_runner);
            }
        });
        EXPECT_TRUE(WaitFor([&] { return ScansAsked(id) >= 2; }));
        EXPECT_TRUE(m_service->RemovePair(id));
        writing = false;
        writer.join();
        EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
        EXPECT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
        (void)TakeQueuedScans(*m_runner);
    }
}

// ---- shares whose watcher misses changes ----

// Makes every path below `root` look like a FUSE mount while it lives.
class FakeFuse {
  public:
    explicit FakeFuse(std::string root) {
        platform::SetFileSystemTypeSeam(
            [root = std::move(root)](const std::string& path) -> std::optional<std::uint32_t> {
                if (path == root || path.starts_with(root + "/")) return platform::kFuseSuperMagic;
                return 0xEF53;  // ext4
            });
    }
    ~FakeFuse() { platform::SetFileSystemTypeSeam({}); }
    FakeFuse(const FakeFuse&) = delete;
    FakeFuse& operator=(const FakeFuse&) = delete;
};

// Changes that a FUSE cloud brings from other computers raise no event: the share keeps its
// watcher and is rescanned with the shares that have none, while it is not paused.
TEST_F(WatcherTest, AShareOnFuseIsRescannedBesidesItsWatcher) {
    FakeFuse fuse(m_root / "cloud/mounted.exchange");
    auto mounted = WatchedShare("mounted");
    auto local = WatchedShare("local");
    ASSERT_TRUE(mounted && local);
    EXPECT_TRUE(mounted->m_watchable && local->m_watchable);
    EXPECT_EQ(m_log.Count("Pair " + std::to_string(mounted->m_id) + " lies on a FUSE file system"), 1);

    m_service->ScanPairsWithoutNotification();
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{mounted->m_id, ScanOnChange}}));
    // The watcher still reports local changes.
    WriteFile(mounted->m_workingFolder + "/new.txt", "x");
    ASSERT_TRUE(WaitFor([&] { return Reactions(kWorkingChange, mounted->m_id) >= 1; }));

    m_service->PauseContinueAllPairs(true);
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{mounted->m_id, ScanOnChange}}));
    m_service->ScanPairsWithoutNotification();
    EXPECT_EQ(m_runner->Queue().Count(), 0u);
}

// A share with more folders than its watch budget stops adding watches and is rescanned instead
// of taking every watch the user has; the user is told once.
TEST_F(WatcherTest, PastItsWatchBudgetAShareIsRescanned) {
    platform::FolderChangeWatch::SetWatchBudgetOverride(5);
    struct Restore {
        ~Restore() { platform::FolderChangeWatch::SetWatchBudgetOverride(0); }
    } restore;
    auto small = WatchedShare("small");
    ASSERT_NE(small, nullptr);
    auto big = WatchedShare("big", [](const TestFolders& folders) {
        for (int i = 0; i < 8; ++i) MakeFolder(folders.working + "/f" + std::to_string(i));
    });
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big->m_watchable);
    EXPECT_TRUE(big->m_missesChanges);
    EXPECT_FALSE(small->m_missesChanges);
    m_service->ScanPairsWithoutNotification();
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{big->m_id, ScanOnChange}}));
    const std::string note = "INFO: [MESSAGE] - The folders of \"big\" hold too many sub-folders to watch them all";
    EXPECT_EQ(m_log.Count(note), 1);

    // The small share reaches its budget later, through folders a peer creates.
    for (int i = 0; i < 6; ++i) MakeFolder(small->m_exchangeFolder + "/peer" + std::to_string(i));
    ASSERT_TRUE(WaitFor([&] { return small->m_missesChanges.load(); }));
    (void)TakeQueuedScans(*m_runner);
    m_service->ScanPairsWithoutNotification();
    const auto scans = TakeQueuedScans(*m_runner);
    EXPECT_EQ(scans, (std::vector<QueuedScan>{{small->m_id, ScanOnChange}, {big->m_id, ScanOnChange}}));
    EXPECT_EQ(m_log.Count(note), 1);
    EXPECT_EQ(m_log.Count("INFO: [MESSAGE] - The folders of \"small\" hold too many"), 1);
}

// The periodic rescan neither stops nor replaces a scan of the share that waits out its start
// delay or runs: a scan longer than the rescan's interval must still end.
TEST_F(WatcherTest, TheRescanNeverReplacesAScanThatWaitsOrRuns) {
    auto pair = WatchedShare("slow");
    ASSERT_NE(pair, nullptr);
    pair->m_watchable = false;  // as after a watcher that failed: the share is rescanned
    // A real runner that calls the rescan on every pass.
    auto rescans = std::make_shared<std::atomic<int>>(0);
    // The rescan starts only once the slow scan is in the pool: before that it would submit a
    // scan of its own, which the slow one then replaces as any newer submission does.
    auto rescanning = std::make_shared<std::atomic<bool>>(false);
    TaskRunnerHooks hooks;
    std::weak_ptr<CPairService> service = m_service;
    hooks.rescanWithoutNotification = [service, rescans, rescanning] {
        if (!rescanning->load()) return;
        if (auto s = service.lock()) s->ScanPairsWithoutNotification();
        ++*rescans;
    };
    TaskRunnerTimings timings;
    timings.wait = std::chrono::milliseconds(5);
    timings.rescanInterval = std::chrono::milliseconds(0);
    timings.availabilityInterval = std::chrono::hours(1);
    InstallTaskRunner(std::make_shared<TaskRunner>(std::move(hooks), timings));

    // The slow scan: it waits out an hour-long start delay in the pool.
    CScanFoldersTask::SetDefaultStartDelay(3600 * 1000);
    struct Restore {
        ~Restore() { CScanFoldersTask::SetDefaultStartDelay(5000); }
    } restore;
    SubmitTask(std::make_unique<CScanFoldersTask>(pair->m_id, ScanFull));
    ASSERT_TRUE(WaitFor([&] { return GetTaskRunner().Pool().HasTaskForPair(pair->m_id); }));
    *rescanning = true;
    const int before = *rescans;
    ASSERT_TRUE(WaitFor([&] { return *rescans >= before + 20; }));
    EXPECT_EQ(m_log.Count("Found similarly running task - stop it"), 0);
    EXPECT_EQ(m_log.Count("Task canceled before execution"), 0);
    EXPECT_EQ(GetTaskRunner().Pool().Count(), 1u);
    EXPECT_EQ(GetTaskRunner().Queue().Count(), 0u);
    EXPECT_GE(
        m_log.Count("ScanPairsWithoutNotification - a scan of pair " + std::to_string(pair->m_id) + " waits or runs"),
        20);
}

}  // namespace
}  // namespace quorvane
