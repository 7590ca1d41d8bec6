// The engine keeps data safe where a plain reading of the table would not: a queued copy never
// replaces a file changed after the scan, a source changed while copied is copied again later, a
// walk that missed part of a tree deletes nothing there, and a permanent problem is not rescanned
// in a tight loop.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "crypto/file_naming.h"
#include "platform/file_time.h"
#include "scenario_fixture.h"
#include "sync/file_tasks.h"

namespace quorvane::scenario {
namespace {

std::uint64_t Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return platform::ToFileTime(now);
}

class Mends : public ScenarioTest {};

// A pool of one place, and a scan of `initial` whose copy then waits in the queue behind a blocking
// task until `ReleaseTheCopy`: the test changes things while the copy is queued.
class CopyHeldInTheQueue : public ScenarioTest {
  protected:
    void HoldTheScansCopy(const State& initial, ScanMode mode, FileState pending) {
        Build(initial);
        auto options = Options();
        options.runnerTimings.poolLimit = 1;  // one task at a time, in queue order
        StartEngine(options);
        auto firstGate = std::make_shared<Gate>();
        auto firstStarted = std::make_shared<std::atomic<bool>>(false);
        auto secondStarted = std::make_shared<std::atomic<bool>>(false);
        SubmitTask(std::make_unique<BlockingTask>("first", firstGate, firstStarted));
        ASSERT_TRUE(WaitFor([&] { return firstStarted->load(); }));
        SubmitScan(mode);
        // Queued behind the scan: it takes the pool's place when the scan ends, so the copy the
        // scan submits waits until the second gate opens.
        SubmitTask(std::make_unique<BlockingTask>("second", m_copyGate, secondStarted));
        firstGate->Open();
        ASSERT_TRUE(WaitFor([&] { return secondStarted->load(); }));
        // The pool's one place is the second blocker's: the copy exists but cannot run.
        ASSERT_TRUE(HasFileTasks(kShare)) << "the scan queued no copy";
        ASSERT_EQ(RecordsInMemory().at(0).state, pending);
    }
    void ReleaseTheCopy() { m_copyGate->Open(); }

  private:
    std::shared_ptr<Gate> m_copyGate = std::make_shared<Gate>();
};

// A copy queued by a scan waits behind a blocking task while its destination changes: the user
// edits the working file a decryption was to replace, or the cloud brings a new exchange file an
// encryption was to replace. The copy must not replace the change; the next scan meets a conflict
// and keeps both versions, the older one as a dated backup.
class DestinationChangedWhileQueued;
struct ChangedDestination {
    std::string name;
    State initial;
    FileState pending;  // the record's state while the copy waits
    // Changes the destination at `time` (the fixture, the time).
    std::function<void(DestinationChangedWhileQueued&, std::uint64_t)> change;
    // The settled state for the change made at `time`.
    std::function<State(std::uint64_t)> expected;
};

std::ostream& operator<<(std::ostream& out, const ChangedDestination& c) { return out << c.name; }

class DestinationChangedWhileQueued : public CopyHeldInTheQueue,
                                      public ::testing::WithParamInterface<ChangedDestination> {
  public:
    void WriteWorkingFile(const FileItem& file) { WriteWorking(file); }
    void WriteExchangeFile(const FileItem& file) { WriteExchange(file, m_password); }
};

std::vector<ChangedDestination> ChangedDestinations() {
    return {
        {"AnEditIsNotOverwrittenByAQueuedDecryption",
         [] {
             State s;
             s.Synced("a.txt", "old", T(1));
             s.exchange[0] = {"a.txt.encrypted", "from the cloud", T(2)};
             return s;
         }(),
         FileState::DecryptPending,
         [](DestinationChangedWhileQueued& t, std::uint64_t time) {
             t.WriteWorkingFile({"a.txt", "my edit", time});
         },
         [](std::uint64_t time) {
             return State().Synced("a.txt", "my edit", time).SyncedFromExchange("a-*.txt", "from the cloud", T(2));
         }},
        {"ANewCloudFileIsNotOverwrittenByAQueuedEncryption",
         [] {
             State s;
             s.Synced("a.txt", "old", T(1));
             s.working[0] = {"a.txt", "mine", T(2)};
             return s;
         }(),
         FileState::EncryptPending,
         [](DestinationChangedWhileQueued& t, std::uint64_t time) {
             t.WriteExchangeFile({"a.txt.encrypted", "from the cloud", time});
         },
         [](std::uint64_t time) {
             return State().SyncedFromExchange("a.txt", "from the cloud", time).Synced("a-*.txt", "mine", T(2));
         }},
    };
}

TEST_P(DestinationChangedWhileQueued, TheChangeSurvivesAndTheConflictKeepsBoth) {
    const ChangedDestination& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(HoldTheScansCopy(c.initial, ScanOnChange, c.pending));

    const std::uint64_t changeTime = Now();
    c.change(*this, changeTime);
    ReleaseTheCopy();
    Settle();
    ExpectState(c.expected(changeTime));
}

INSTANTIATE_TEST_SUITE_P(Mends, DestinationChangedWhileQueued, ::testing::ValuesIn(ChangedDestinations()),
                         [](const ::testing::TestParamInfo<ChangedDestination>& row) { return row.param.name; });

// A conflict keeps the older side as a dated backup and queues the copy of the newer one. A second
// scan that runs before that copy (a retry of the dirty share, a full scan) meets the same two
// versions: the backed-up one must count as known, not be backed up again (a second backup, or,
// within the same second, an error that the backup cannot be made).
struct QueuedConflictCopy {
    std::string name;
    State initial;
    FileState pending;
    State expected;
};

std::ostream& operator<<(std::ostream& out, const QueuedConflictCopy& c) { return out << c.name; }

class ConflictCopyQueued : public CopyHeldInTheQueue, public ::testing::WithParamInterface<QueuedConflictCopy> {};

std::vector<QueuedConflictCopy> QueuedConflictCopies() {
    return {
        {"TheNewerWorkingFileWaitsToBeEncrypted",
         [] {
             State s;
             s.Synced("a.txt", "old", T(1));
             s.working[0] = {"a.txt", "mine", T(3)};
             s.exchange[0] = {"a.txt.encrypted", "from the cloud", T(2)};
             return s;
         }(),
         FileState::EncryptPending,
         State().Synced("a.txt", "mine", T(3)).SyncedFromExchange("a-*.txt", "from the cloud", T(2))},
        {"TheNewerExchangeFileWaitsToBeDecrypted",
         [] {
             State s;
             s.Synced("a.txt", "old", T(1));
             s.working[0] = {"a.txt", "mine", T(2)};
             s.exchange[0] = {"a.txt.encrypted", "from the cloud", T(3)};
             return s;
         }(),
         FileState::DecryptPending,
         State().SyncedFromExchange("a.txt", "from the cloud", T(3)).Synced("a-*.txt", "mine", T(2))},
    };
}

TEST_P(ConflictCopyQueued, ASecondScanBeforeTheCopyMakesNoSecondBackup) {
    const QueuedConflictCopy& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(HoldTheScansCopy(c.initial, ScanFull, c.pending));

    // The second scan, while the copy still waits for the pool's one place.
    for (const ScanMode mode : {ScanDirtyRetry, ScanFull}) EXPECT_EQ(CScanFoldersTask(kShare, mode).ProcessTask(), 0);
    ReleaseTheCopy();
    Settle();
    ExpectState(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Mends, ConflictCopyQueued, ::testing::ValuesIn(QueuedConflictCopies()),
                         [](const ::testing::TestParamInfo<QueuedConflictCopy>& row) { return row.param.name; });

// A working file that is rewritten while it is being encrypted is not copied half old, half new,
// and is no failure: the record stays pending, the share dirty, and the next scan copies the
// final content.
TEST_F(Mends, ASourceChangedWhileCopiedIsCopiedAgainWithoutAnError) {
    const std::string logPath = m_scratch + "/log";
    // Large enough that the rewrite lands while the copy runs (checked through the log below).
    for (off_t size : {off_t{256} << 20, off_t{1} << 30}) {
        LogFile log(logPath);
        State initial;
        initial.working = {{"big.bin", "", T(1)}};
        Build(initial);
        {
            const int fd = ::open(WorkingPath("big.bin").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: quick to make, read at full speed
            ::close(fd);
            testing::SetMtime(WorkingPath("big.bin"), T(1));
        }
        StartEngine();
        SubmitScan(ScanFull);
        // The copy has begun once its temporary file is there.
        ASSERT_TRUE(WaitFor([&] {
            DIR* dir = ::opendir(m_exchange.c_str());
            bool found = false;
            while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
                found = found || platform::IsTemporaryName(entry->d_name);
            if (dir) ::closedir(dir);
            return found;
        }));
        {
            const int fd = ::open(WorkingPath("big.bin").c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "final", 5), 5);
            ::close(fd);
            testing::SetMtime(WorkingPath("big.bin"), T(5));
        }
        Settle();
        const bool sawChange = log.Count("changed while it was encrypted") > 0;
        if (!sawChange && size < (off_t{1} << 30)) {
            // The copy ended before the rewrite: try again with a larger file.
            StopEngine();
            ::unlink(WorkingPath("big.bin").c_str());
            ::unlink(ExchangePath("big.bin.encrypted").c_str());
            ::unlink(CFilesList::GetListFilePath(kShare)->c_str());
            continue;
        }
        ASSERT_TRUE(sawChange) << "the rewrite never landed during the copy";
        EXPECT_EQ(log.Count("Cannot encrypt file"), 0);
        ExpectState(State().Synced("big.bin", "final", T(5)));
        break;
    }
}

// The engine runs with the permission override of root taken away, so that a folder of mode 000
// cannot be read by it.
class Unreadable : public ScenarioTest {
  protected:
    void LockFolder(const std::string& folder, mode_t mode = 0) {
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        m_locked.push_back(folder);
    }
    void UnlockAll() {
        for (const auto& folder : m_locked) ::chmod(folder.c_str(), 0755);
        m_locked.clear();
    }
    void TearDown() override {
        StopEngine();
        m_noOverride.reset();
        UnlockAll();
        ScenarioTest::TearDown();
    }
    // False (the test is skipped) when folder permissions still do not apply to this process.
    bool TakeOverrideAway() {
        m_noOverride = std::make_unique<WithoutPermissionOverride>();
        const std::string probe = m_scratch + "/closed";
        (void)platform::CreateFolders(probe);
        ::chmod(probe.c_str(), 0);
        const bool applies = CannotList(probe);
        ::chmod(probe.c_str(), 0755);
        return applies;
    }

    std::unique_ptr<WithoutPermissionOverride> m_noOverride;
    std::vector<std::string> m_locked;
};

// Folders that cannot be read, one in each tree: nothing recorded below them is deleted on the
// other side, no record there is dropped, nothing is written into them; each is reported, and the
// rest of the share keeps syncing.
TEST_F(Unreadable, AFolderThatCannotBeReadLeadsToNoDeletion) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1))
        .Synced("locked/b.txt", "beta", T(2))
        .Synced("locked/deep/c.txt", "gamma", T(3))
        .Synced("hidden/d.txt", "delta", T(4));
    initial.exchange.push_back({"locked/new.txt.encrypted", "arrived", T(5)});  // cannot be written yet
    initial.working.push_back({"hidden/e.txt", "epsilon", T(6)});               // nor this one
    initial.working.push_back({"n.txt", "fresh", T(7)});
    Build(initial);
    LockFolder(WorkingPath("locked"));
    LockFolder(ExchangePath("hidden"));
    if (!TakeOverrideAway()) GTEST_SKIP() << "folder permissions do not apply to this process";
    StartEngine();
    SubmitScan(ScanFull);
    Settle();
    StopEngine();
    m_noOverride.reset();
    UnlockAll();

    State expected = initial;
    expected.exchange.push_back({"n.txt.encrypted", "fresh", T(7)});
    expected.records.push_back({"n.txt", T(7), FileState::Synced});
    expected.errors = {"Cannot read folder " + WorkingPath("locked"), "Cannot read folder " + ExchangePath("hidden")};
    ExpectState(expected);
}

// A share whose only problem is permanent: its retries slow down (counted scans over a short
// window stay few), and its error stays listed.
class PermanentProblems;
struct PermanentProblem {
    std::string name;
    // Builds the problem into the fixture; returns the error expected to stay listed ("" none).
    std::function<std::string(PermanentProblems&)> make;
    bool needsPermissions = false;
};

class PermanentProblems : public Unreadable, public ::testing::WithParamInterface<PermanentProblem> {
  public:
    std::string Working() const { return m_working; }
    std::string Exchange() const { return m_exchange; }
    void Make(const State& state) { Build(state); }
    void Lock(const std::string& folder, mode_t mode = 0) { LockFolder(folder, mode); }
    void CloseDataFolder() {
        EXPECT_EQ(::chmod(m_data.c_str(), 0500), 0);
        m_locked.push_back(m_data);
    }
};

std::ostream& operator<<(std::ostream& out, const PermanentProblem& p) { return out << p.name; }

std::vector<PermanentProblem> Problems() {
    return {
        {"UnreadableFolder",
         [](PermanentProblems& p) {
             State s;
             s.Synced("locked/b.txt", "beta", T(2));
             p.Make(s);
             p.Lock(p.Working() + "/locked");
             return "Cannot read folder " + p.Working() + "/locked";
         },
         true},
        {"LinkInTheWayOfADecryption",
         [](PermanentProblems& p) {
             State s;
             s.exchange = {{"a.txt.encrypted", "from the cloud", T(1)}};
             p.Make(s);
             EXPECT_EQ(::symlink("/nowhere", (p.Working() + "/a.txt").c_str()), 0);
             return "Cannot decrypt file " + p.Exchange() +
                    "/a.txt.encrypted: something that is not a file stands at its place in the working folder";
         }},
        {"FolderInTheWayOfAnEncryption",
         [](PermanentProblems& p) {
             State s;
             s.working = {{"a.txt", "mine", T(1)}};
             p.Make(s);
             EXPECT_TRUE(platform::CreateFolders(p.Exchange() + "/a.txt.encrypted"));
             // Met by the scan, the folder is listed as a foreign entry of the exchange folder, and
             // the working file is left alone until it is gone.
             return "Echange Folder contains NOT encrypted file: '" + p.Exchange() +
                    "/a.txt.encrypted'. Please remove it!";
         }},
        {"BackupNameTaken",
         [](PermanentProblems& p) {
             State s;
             s.Synced("a.txt", "old", T(1));
             s.working[0] = {"a.txt", "mine", T(3)};
             s.exchange[0] = {"a.txt.encrypted", "theirs", T(2)};
             p.Make(s);
             // Every backup name of the next minutes is taken (by a folder, which the walk
             // skips as content).
             const std::time_t now = std::time(nullptr);
             for (int second = 0; second < 600; ++second) {
                 const std::time_t at = now + second;
                 std::tm local{};
                 ::localtime_r(&at, &local);
                 (void)platform::CreateFolders(MakeBackupPath(p.Exchange() + "/a.txt.encrypted", local));
             }
             return std::string("Cannot create backup file (*) of ") + p.Exchange() + "/a.txt.encrypted";
         }},
        // The deletion of a file whose folder is read-only: the file is copied back instead.
        {"FileThatCannotBeDeleted",
         [](PermanentProblems& p) {
             State s;
             s.Synced("ro/a.txt", "stays", T(1));
             s.exchange.clear();                   // deleted on another computer
             s.Synced("other.txt", "kept", T(1));  // an emptied exchange folder would suspend the share
             p.Make(s);
             p.Lock(p.Working() + "/ro", 0555);
             return "Cannot delete file " + p.Working() + "/ro/a.txt";
         },
         true},
        {"ListCannotBeSaved",
         [](PermanentProblems& p) {
             State s;
             s.working = {{"a.txt", "mine", T(1)}};
             p.Make(s);
             p.CloseDataFolder();
             return std::string();
         },
         true},
    };
}

TEST_P(PermanentProblems, RetriesBackOffAndTheErrorStaysListed) {
    const PermanentProblem& problem = GetParam();
    LogFile log(m_scratch + "/log");
    const std::string error = problem.make(*this);
    if (problem.needsPermissions && !TakeOverrideAway())
        GTEST_SKIP() << "folder permissions do not apply to this process";
    StartEngine();
    SubmitScan(ScanFull);
    // A short window: a tight loop scans hundreds of times in it, a backed-off one a few times.
    const std::string started = "ScanFoldersTask started for pair " + std::to_string(kShare);
    const bool looped = WaitFor([&] { return log.Count(started) > 8; }, 2s);
    EXPECT_FALSE(looped) << log.Count(started) << " scans";
    if (!error.empty()) {
        const auto errors = Errors();
        EXPECT_TRUE(
            std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return GlobMatch(error, e); }))
            << "expected the error \"" << error << "\" to stay listed; listed:\n"
            << Render(State{{}, {}, {}, errors});
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, PermanentProblems, ::testing::ValuesIn(Problems()),
                         [](const ::testing::TestParamInfo<PermanentProblem>& row) { return row.param.name; });

}  // namespace
}  // namespace quorvane::scenario
