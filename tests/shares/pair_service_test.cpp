/*
 * Runs the pair service against real folders, a real saved list and real watcher threads, and
 * compares what the service holds in memory with what it left on disk. The tests build on
 * PairServiceTest, which extends ShareTest with the folder icons expected on this machine. Shares
 * are mostly added with AddShare, which yields null when the share is refused, and scans are read
 * back from the runner's queue. Watchers start and stop on their own threads, so tests wait for a
 * flag or a log line before they check. Tests that restart the service first end the old one, wait
 * for its watchers and then change files.
 */
#include "shares/pair_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/message_catalogue.h"
#include "folder_marks_support.h"
#include "platform/fault_injection.h"
#include "platform/folder_metadata.h"
#include "share_test_support.h"
#include "shares/pairs_list.h"
#include "shares/share_roots.h"
#include "sync/file_list.h"

namespace quorvane {
namespace {

using testing::FileExists;
using testing::LogFile;
using testing::QueuedScan;
using testing::RecordingSink;
using testing::ShareTest;
using testing::TakeQueuedScans;
using testing::WaitFor;

// The length is given because the last byte is zero: built from the literal alone, the string
// would stop there and hold three bytes. These four bytes are also the whole file once the last
// share is removed.
const std::string kHeader("\x11\xAA\x01\x00", 4);

// Reads the list back from disk, not from the service, so a change that was made in memory but
// never saved shows up. A file that does not parse fails the test through EXPECT and yields no
// records; an ASSERT cannot be used in a function that returns a value.
std::vector<CPairsList::PairRecord> StoredRecords() {
    auto path = CPairsList::GetFileName();
    auto records = CPairsList::ParseRecords(testing::ReadFile(*path), *path, nullptr);
    EXPECT_TRUE(records.has_value());
    return records.value_or(std::vector<CPairsList::PairRecord>{});
}

// Keeps the order of the pairs, so comparing the result with a vector checks the order of the list
// as well as its ids.
std::vector<int> Ids(const std::vector<std::shared_ptr<Pair>>& pairs) {
    std::vector<int> ids;
    for (const auto& pair : pairs) ids.push_back(pair->m_id);
    return ids;
}

// Both texts come from the message catalogue, as the service's messages are expected to, so
// rewording an entry there does not break the tests; renaming its key does.
std::string SuspendedText(const std::string& name) {
    return core::FormatText(core::MessageTextOrEmpty("CPairService.pairSuspended"), name);
}
std::string RestoredText(const std::string& name) {
    return core::FormatText(core::MessageTextOrEmpty("CPairService.pairAlive"), name);
}

// Where the desktop's folder metadata works, a share's folders carry its icons while it exists.
class PairServiceTest : public ShareTest {
  protected:
    std::optional<std::string> IconOf(const std::string& folder) const { return platform::GetFolderCustomIcon(folder); }
    // The icon to expect on a marked folder: the given one where folder metadata works, none
    // elsewhere. Comparing IconOf with this lets the same test run on a machine without a working
    // desktop session.
    std::optional<std::string> Marked(const std::string& icon) const {
        return m_metadataWorks ? std::optional<std::string>(icon) : std::nullopt;
    }

    testing::InstalledFolderIcons m_icons;
    // Found out once, when the fixture is constructed, so a test's expectations cannot change
    // halfway. m_icons is declared before it and is therefore in place first.
    const bool m_metadataWorks = testing::FolderMetadataWorks();
};

// A new id is one above the largest id in use, and zero for an empty list. Ids left free in the
// middle are not filled.
TEST_F(PairServiceTest, FirstShareGetsZeroAndOnlyTheLargestIdIsReused) {
    ASSERT_NE(AddShare("a"), nullptr);
    ASSERT_NE(AddShare("b"), nullptr);
    ASSERT_NE(AddShare("c"), nullptr);
    EXPECT_EQ(Ids(m_service->GetPairs()), (std::vector<int>{0, 1, 2}));

    ASSERT_TRUE(m_service->RemovePair(2));
    auto d = AddShare("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_id, 2);

    // Share 1 leaves a gap: the list now holds 0 and 2, so the next id is 2 + 1 = 3 and not 1.
    // Earlier, removing 2 left 0 and 1, which is why 2 was given out a second time.
    ASSERT_TRUE(m_service->RemovePair(1));
    auto e = AddShare("e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_id, 3);
    EXPECT_EQ(Ids(m_service->GetPairs()), (std::vector<int>{0, 2, 3}));

    std::vector<int> stored;
    for (const auto& record : StoredRecords()) stored.push_back(record.id);
    EXPECT_EQ(stored, (std::vector<int>{0, 2, 3}));
}

TEST_F(PairServiceTest, AddSavesMarksWatchesAndScansRemoveUndoesAll) {
    // The user's own "desktop.ini" is neither replaced nor deleted, and none is written.
    const auto folders = MakeFolders("docs");
    const std::string own = "[.ShellClassInfo]\r\nIconResource=mine.ico,0\r\n";
    testing::WriteFile(folders.working + "/desktop.ini", own);
    auto pair = std::make_shared<Pair>(folders.working, folders.exchange, "pw", "docs");
    ASSERT_TRUE(m_service->AddUpdatePair(pair));
    EXPECT_EQ(pair->m_id, 0);
    auto records = StoredRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].workingFolder, pair->m_workingFolder);
    EXPECT_EQ(records[0].exchangeFolder, pair->m_exchangeFolder);
    EXPECT_EQ(records[0].password, "pw");
    EXPECT_EQ(records[0].shareName, std::optional<std::string>("docs"));
    EXPECT_EQ(testing::ReadFile(pair->m_workingFolder + "/desktop.ini"), own);
    EXPECT_FALSE(FileExists(pair->m_exchangeFolder + "/desktop.ini"));
    EXPECT_EQ(IconOf(pair->m_workingFolder), Marked(m_icons.WorkingIcon()));
    EXPECT_EQ(IconOf(pair->m_exchangeFolder), Marked(m_icons.ExchangeIcon()));
    // Taking the scans also empties the queue. The count of zero at the end of the test relies on
    // this: after it, a scan still queued could only come from the removal.
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanFull}}));
    // The watcher reports from its own thread that it is running, so the flag may still be false
    // when AddUpdatePair returns. The pointer checked next is already set by then.
    EXPECT_TRUE(WaitFor([&] { return pair->m_watchable.load(); }));
    EXPECT_NE(pair->m_watcher, nullptr);

    // The share's file list as a scan leaves it.
    auto list = pair->GetFilesList(nullptr);
    ASSERT_TRUE(list->SaveList(0));
    const auto listFile = CFilesList::GetListFilePath(0);
    ASSERT_TRUE(listFile && FileExists(*listFile));
    // Gives the removal something to clear: without a message for share 0, the later check that
    // none is left would pass even if RemovePair forgot about messages.
    GetMessageService().PostUserMessage(0, MessageError, "Cannot encrypt file %s", std::string("x"));

    LogFile log;
    ASSERT_TRUE(m_service->RemovePair(0));
    EXPECT_EQ(PairsListBytes(), kHeader);
    EXPECT_EQ(testing::ReadFile(pair->m_workingFolder + "/desktop.ini"), own);
    EXPECT_EQ(IconOf(pair->m_workingFolder), std::nullopt);
    EXPECT_EQ(IconOf(pair->m_exchangeFolder), std::nullopt);
    EXPECT_FALSE(FileExists(*listFile));
    EXPECT_FALSE(GetMessageService().HasMessagesForPair(0));
    EXPECT_EQ(m_service->GetPairById(0), nullptr);
    EXPECT_EQ(pair->m_watcher, nullptr);
    // Log lines are compared letter by letter, spelling and line end included, so rewording one in
    // the service means changing it here too.
    EXPECT_EQ(log.Count("INFO: CPairService::RemovePair pair: 0\n"), 1);
    EXPECT_EQ(log.Count("DEBUG: List has been SUCCESSEFULLY deleted for pair 0\n"), 1);
    EXPECT_EQ(log.Count("DEBUG: Remove pair 0, rez = 1\n"), 1);
    // Files in both folders stay; the unmarking of a stopped share asks for no scan.
    EXPECT_TRUE(platform::IsDirectory(pair->m_workingFolder));
    EXPECT_TRUE(platform::IsDirectory(pair->m_exchangeFolder));
    EXPECT_EQ(m_runner->Queue().Count(), 0u);
}

// A scan of a removed share that ends after the removal may save the share's list file again. A new
// share that gets the same id must not inherit those records.
TEST_F(PairServiceTest, NewShareDoesNotInheritTheListFileOfARemovedOne) {
    auto old = AddShare("old");
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(m_service->RemovePair(0));
    const auto listFile = CFilesList::GetListFilePath(0);
    ASSERT_TRUE(listFile);
    testing::WriteFile(*listFile, CFilesList::SerializeRecords(
                                      {CFileInfo("report.docx", 130000000000000000ULL, 4, FileState::Synced)}));

    auto fresh = AddShare("fresh");
    ASSERT_NE(fresh, nullptr);
    // The list was empty again, so the id is 0 once more. This has to hold for the rest of the
    // test to mean anything, because the stale list file was written under id 0; with another id
    // the new share would never meet it.
    ASSERT_EQ(fresh->m_id, 0);
    EXPECT_FALSE(FileExists(*listFile));
    EXPECT_TRUE(fresh->GetFilesList(nullptr)->IsEmpty());
}

TEST_F(PairServiceTest, RemovingAnUnknownIdFailsWithAWarning) {
    ASSERT_NE(AddShare("a"), nullptr);
    const std::string before = PairsListBytes();
    LogFile log;
    // Id 7 was never given out. The call returns false, leaves the saved file the same byte for
    // byte and keeps share 0.
    EXPECT_FALSE(m_service->RemovePair(7));
    EXPECT_EQ(log.Count("WARNING: Remove pair 7, rez = 0\n"), 1);
    EXPECT_EQ(PairsListBytes(), before);
    EXPECT_EQ(m_service->GetPairs().size(), 1u);
}

TEST_F(PairServiceTest, OperationsLogTheServiceLock) {
    ASSERT_NE(AddShare("a"), nullptr);
    // Lock lines are wanted here, so the log is opened at the LOCK level, unlike the other tests,
    // which use the default one.
    LogFile log(LogLevel::LOCK);
    (void)m_service->GetPairById(0);
    ASSERT_TRUE(m_service->RemovePair(0));
    const std::string text = log.Text();
    EXPECT_NE(text.find("LOCK: Lock - m_Mutex - GetPairById\nLOCK: UnLock - m_Mutex - GetPairById\n"),
              std::string::npos)
        << text;
    // The search needs these four lines directly after one another, which pins the nesting: the
    // service lock is taken first and the list's add and delete lock inside it, and they are
    // released in reverse. Code that took the two in the opposite order could deadlock with a
    // removal on another thread.
    EXPECT_NE(
        text.find("LOCK: Lock - m_Mutex - RemovePair\nLOCK: Lock - m_pPairs->m_addDeleteMutex - RemovePair\n"
                  "LOCK: UnLock - m_pPairs->m_addDeleteMutex - RemovePair\nLOCK: UnLock - m_Mutex - RemovePair\n"),
        std::string::npos)
        << text;
}

TEST_F(PairServiceTest, AddingInsideAnotherSharesExchangeFolderChangesNothing) {
    const auto folders = MakeFolders("a");
    const std::string working = folders.exchange + "/inner";
    // The inner folder really exists, so what stands against the new share is its place inside the
    // exchange folder of share 0, not a missing folder.
    ASSERT_TRUE(platform::CreateFolders(working, 0777));
    ASSERT_TRUE(m_service->AddUpdatePair(std::make_shared<Pair>(folders.working, folders.exchange, "pw")));
    (void)TakeQueuedScans(*m_runner);
    const std::string before = PairsListBytes();

    const std::string exchange = m_root / "cloud/inner.exchange";
    auto refused = std::make_shared<Pair>(working, exchange, "pw");
    LogFile log;
    EXPECT_FALSE(m_service->AddUpdatePair(refused));
    EXPECT_EQ(log.Count("ERROR: CPairService::AddUpdatePair adding pair is not validated: " + working + " " + exchange +
                        "\n"),
              1);
    // A pair that was never taken keeps the id -1. That is what makes the same object usable for
    // another try, since AddUpdatePair treats a pair with an id of its own as an update.
    EXPECT_EQ(refused->m_id, -1);
    EXPECT_EQ(refused->m_watcher, nullptr);
    EXPECT_EQ(PairsListBytes(), before);
    EXPECT_EQ(Ids(m_service->GetPairs()), (std::vector<int>{0}));
    EXPECT_EQ(IconOf(working), std::nullopt);
    EXPECT_EQ(m_runner->Queue().Count(), 0u);
}

// A share the list of shares cannot be saved with (a full disk) would be gone at the next start:
// it is refused, and nothing of it is left behind.
TEST_F(PairServiceTest, AddingAShareTheListCannotBeSavedWithChangesNothing) {
    ASSERT_NE(AddShare("a"), nullptr);
    (void)TakeQueuedScans(*m_runner);
    const std::string before = PairsListBytes();

    const auto folders = MakeFolders("b");
    auto refused = std::make_shared<Pair>(folders.working, folders.exchange, "pw");
    // Writes fail from the first one on. The result is kept in a variable and the fault taken back
    // before anything is checked, so that neither the checks nor a later test runs with failing
    // writes.
    platform::faults::FailWritesAfter(0);
    const bool added = m_service->AddUpdatePair(refused);
    platform::faults::Reset();
    EXPECT_FALSE(added);
    EXPECT_EQ(refused->m_id, -1);
    EXPECT_EQ(refused->m_watcher, nullptr);
    EXPECT_EQ(PairsListBytes(), before);
    EXPECT_EQ(Ids(m_service->GetPairs()), (std::vector<int>{0}));
    EXPECT_EQ(IconOf(folders.working), std::nullopt);
    EXPECT_EQ(IconOf(folders.exchange), std::nullopt);
    EXPECT_EQ(m_runner->Queue().Count(), 0u);

    // With room again the same share is taken.
    EXPECT_TRUE(m_service->AddUpdatePair(refused));
    // The failed attempt used up no id: with share 0 in the list the next one is still 1, as if
    // the first try had not happened.
    EXPECT_EQ(refused->m_id, 1);
    EXPECT_EQ(StoredRecords().size(), 2u);
}

// Removing or updating a share is only reported when the saved list says so: otherwise the next
// start would bring back a removed share (its list of versions gone) or an old password.
TEST_F(PairServiceTest, RemovalAndUpdateTheListCannotBeSavedWithReportFailureAndKeepTheShare) {
    auto pair = AddShare("a", "old");
    ASSERT_NE(pair, nullptr);
    (void)TakeQueuedScans(*m_runner);
    const std::string before = PairsListBytes();

    platform::faults::FailWritesAfter(0);
    const bool removed = m_service->RemovePair(0);
    // A different object with the id 0 of the share in the list, so AddUpdatePair takes it as an
    // update. Being another object, it lets the check below tell whether the service put the old
    // entry back or kept the replacement in memory after the save failed.
    auto replacement = std::make_shared<Pair>(0, 10, -1, -1, pair->m_workingFolder, pair->m_exchangeFolder, "new", "x");
    const bool updated = m_service->AddUpdatePair(replacement);
    platform::faults::Reset();

    EXPECT_FALSE(removed);
    EXPECT_FALSE(updated);
    EXPECT_EQ(PairsListBytes(), before);
    EXPECT_EQ(m_service->GetPairById(0), pair);  // the very object, not the replacement
    EXPECT_EQ(IconOf(pair->m_workingFolder), Marked(m_icons.WorkingIcon()));

    EXPECT_TRUE(m_service->RemovePair(0));
    EXPECT_TRUE(m_service->GetPairs().empty());
}

TEST_F(PairServiceTest, UpdateReplacesTheEntryAndSaves) {
    auto pair = AddShare("a", "old");
    ASSERT_NE(pair, nullptr);
    // The service holds this very object, so the new password is in its memory at once; the call
    // that follows is what brings it into the file.
    pair->SetPassword("new");
    EXPECT_TRUE(m_service->AddUpdatePair(pair));
    EXPECT_EQ(StoredRecords().at(0).password, "new");
    // The mark is still set although the list has just been saved, so it tells that something was
    // changed, not that a save is outstanding.
    EXPECT_TRUE(m_service->IsModified());

    // An id that is not in the list is neither updated nor added as a new share: 7 is refused and
    // the file stays as it was.
    auto stranger = std::make_shared<Pair>(7, 10, -1, -1, "/nowhere/w", "/nowhere/e.exchange", "pw", "x");
    const std::string before = PairsListBytes();
    EXPECT_FALSE(m_service->AddUpdatePair(stranger));
    EXPECT_EQ(PairsListBytes(), before);
}

TEST_F(PairServiceTest, PauseStopsEveryWatcherAndContinueStartsThemAgain) {
    LogFile log;
    auto a = AddShare("a");
    auto b = AddShare("b");
    ASSERT_TRUE(a && b);
    // Both watchers have to be running before the pause, otherwise the counts of started and
    // stopped watchers further down would depend on how fast the threads are.
    ASSERT_TRUE(WaitFor([&] { return log.Count("Start watching for changes") == 2; }));
    EXPECT_TRUE(a->m_watchable && b->m_watchable);

    m_service->PauseContinueAllPairs(true);
    EXPECT_TRUE(a->m_paused && b->m_paused);
    EXPECT_EQ(a->m_watcher, nullptr);
    EXPECT_EQ(b->m_watcher, nullptr);
    // The pointers are already null while the watcher threads may still be ending. Waiting for
    // them makes the log complete, so the count of stop lines below is final.
    EXPECT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
    // A watcher stopped on request leaves the share watchable: the rescan leaves it alone.
    EXPECT_TRUE(a->m_watchable && b->m_watchable);
    const int stopped = log.Count("Watching for changes is stoped now for pair");
    EXPECT_EQ(stopped, 2);

    // The service lock is free for other threads.
    auto other = std::async(std::launch::async, [&] { return m_service->GetPairs().size(); });
    // Asked from another thread, because the pausing thread might be able to enter a lock it still
    // holds. The time limit turns a lock that was left held into a failed check here.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(other.get(), 2u);

    // A second pause changes nothing.
    m_service->PauseContinueAllPairs(true);
    EXPECT_EQ(a->m_watcher, nullptr);
    EXPECT_EQ(log.Count("Watching for changes is stoped now for pair"), stopped);
    EXPECT_EQ(log.Count("Start watching for changes"), 2);

    m_service->PauseContinueAllPairs(false);
    EXPECT_FALSE(a->m_paused || b->m_paused);
    EXPECT_NE(a->m_watcher, nullptr);
    EXPECT_NE(b->m_watcher, nullptr);
    EXPECT_TRUE(WaitFor([&] { return log.Count("Start watching for changes") == 4; }));
    // With no time to wait this merely asks whether watchers are running. It returns false because
    // the two new ones are, in contrast to the same call after the pause.
    EXPECT_FALSE(PairWatcher::WaitForAllWatchers(std::chrono::milliseconds(0)));
    auto afterwards = std::async(std::launch::async, [&] { return m_service->GetPairById(1) != nullptr; });
    ASSERT_EQ(afterwards.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(afterwards.get());
}

// Which folder of the share goes away and comes back.
class SuspendResumeTest : public PairServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SuspendResumeTest, AFolderThatGoesAndComesBackSuspendsAndResumesTheShareOnce) {
    auto sink = std::make_shared<RecordingSink>();
    GetMessageService().SetMessageSink(sink);
    auto pair = AddShare("Reports");
    auto other = AddShare("Other");
    ASSERT_TRUE(pair && other);
    (void)TakeQueuedScans(*m_runner);
    ASSERT_TRUE(WaitFor([&] { return pair->m_watchable.load(); }));
    const std::string folder = GetParam() ? pair->m_workingFolder : pair->m_exchangeFolder;
    // The folder is renamed, not deleted and made anew, so the one that comes back is the same
    // folder. A new folder under the old path would not be accepted as the share's own, and the
    // share would stay suspended.
    const std::string away = folder + ".away";

    ASSERT_EQ(std::rename(folder.c_str(), away.c_str()), 0);
    // Checked twice on purpose: the second round finds the share suspended already and must
    // neither post the message again nor queue anything. The same is done after the folder is
    // back, where one full scan is expected and not two.
    m_service->ScanPairsFoldersAvailability();
    m_service->ScanPairsFoldersAvailability();
    EXPECT_TRUE(pair->m_suspended);
    EXPECT_FALSE(other->m_suspended);
    EXPECT_EQ(pair->m_watcher, nullptr);
    EXPECT_EQ(m_service->GetPairState(pair->m_id), PairStateSuspended);
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{SuspendedText("Reports")});
    EXPECT_EQ(m_runner->Queue().Count(), 0u);

    ASSERT_EQ(std::rename(away.c_str(), folder.c_str()), 0);
    m_service->ScanPairsFoldersAvailability();
    m_service->ScanPairsFoldersAvailability();
    EXPECT_FALSE(pair->m_suspended);
    EXPECT_EQ(m_service->GetPairState(pair->m_id), PairStateActive);
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{SuspendedText("Reports"), RestoredText("Reports")}));
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{pair->m_id, ScanFull}}));
    // The resumed share is watched again by a new watcher.
    EXPECT_NE(pair->m_watcher, nullptr);
    EXPECT_TRUE(WaitFor([&] { return pair->m_watchable.load(); }));
    // Information messages do not stand in the error list.
    EXPECT_FALSE(GetMessageService().HasMessagesForPair(0));
}

// Names the two runs Working and Exchange instead of 0 and 1, so a failure shows which folder was
// taken away.
INSTANTIATE_TEST_SUITE_P(WorkingOrExchange, SuspendResumeTest, ::testing::Values(true, false),
                         [](const auto& test) { return test.param ? "Working" : "Exchange"; });

TEST_F(PairServiceTest, AvailabilityCheckOfARemovedShareDoesNothing) {
    auto sink = std::make_shared<RecordingSink>();
    GetMessageService().SetMessageSink(sink);
    auto pair = AddShare("gone");
    ASSERT_NE(pair, nullptr);
    (void)TakeQueuedScans(*m_runner);
    ASSERT_TRUE(m_service->RemovePair(pair->m_id));
    // A scan that still holds the share sees its folders deleted after the removal.
    ASSERT_EQ(::rmdir(pair->m_exchangeFolder.c_str()), 0);
    m_service->CheckPairAvailability(*pair);
    EXPECT_FALSE(pair->m_suspended);
    ASSERT_EQ(::mkdir(pair->m_exchangeFolder.c_str(), 0777), 0);
    // Now the other direction: the folder is there again and the removed share is made to look
    // suspended by hand. For a share in the list this would mean resuming; here no watcher may
    // start, and no message or scan may follow.
    pair->m_suspended = true;
    m_service->CheckPairAvailability(*pair);
    EXPECT_EQ(pair->m_watcher, nullptr);
    EXPECT_TRUE(sink->Texts().empty());
    EXPECT_EQ(m_runner->Queue().Count(), 0u);
}

// Counts the notifications. The counter is atomic, so it can be read whatever thread the service
// calls from.
class CountingListener : public IPairsUpdateNotification {
  public:
    void PairsUpdated() override { ++calls; }
    std::atomic<int> calls{0};
};

TEST_F(PairServiceTest, SetNewPasswordSavesAndNotifiesOnce) {
    auto pair = AddShare("a", "old");
    ASSERT_NE(pair, nullptr);
    // Without a listener it still works.
    EXPECT_TRUE(m_service->SetNewPassword(0, "first"));

    auto listener = std::make_shared<CountingListener>();
    m_service->SetNotification(listener);
    EXPECT_TRUE(m_service->SetNewPassword(0, "second"));
    EXPECT_EQ(listener->calls, 1);
    EXPECT_EQ(pair->GetPassword(), "second");
    EXPECT_TRUE(m_service->IsModified());
    EXPECT_EQ(StoredRecords().at(0).password, "second");

    EXPECT_FALSE(m_service->SetNewPassword(9, "x"));
    // The listener is told even though share 9 does not exist and the call returned false. A
    // listener therefore cannot take a notification as proof that a password changed.
    EXPECT_EQ(listener->calls, 2);
    // A null listener ends the notifications: the third change is saved, but the count stays at 2.
    m_service->SetNotification(nullptr);
    EXPECT_TRUE(m_service->SetNewPassword(0, "third"));
    EXPECT_EQ(listener->calls, 2);

    // Loaded back by a new service.
    StartService(true);
    auto loaded = m_service->GetPairById(0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetPassword(), "third");
}

TEST_F(PairServiceTest, PasswordChangeMarksTheServiceAlsoAfterAnotherServiceEnded) {
    auto pair = AddShare("a", "old");
    ASSERT_NE(pair, nullptr);
    { CPairService passing(false); }
    // Adding a share saves it and leaves the service unmodified, so the mark found after
    // SetPassword can only come from the password. The other service has lived and ended by then;
    // its end must not cut the link between a pair's password and the service still in use.
    EXPECT_FALSE(m_service->IsModified());
    pair->SetPassword("new");
    EXPECT_TRUE(m_service->IsModified());
}

TEST_F(PairServiceTest, ModifiedServiceSavesAtItsEnd) {
    auto pair = AddShare("a", "old");
    ASSERT_NE(pair, nullptr);
    // Changed in memory only (as a password prompt does before the list is saved).
    pair->SetPassword("typed");
    EXPECT_EQ(StoredRecords().at(0).password, "old");
    // The save happens as the service ends, so the file is read only after the fixture has let go
    // of the service and EndPairService has run. Nothing in the test asks for a save itself.
    m_service.reset();
    EndPairService();
    EXPECT_EQ(StoredRecords().at(0).password, "typed");
}

TEST_F(PairServiceTest, PairStateTellsErrorsSuspensionAndActivity) {
    auto pair = AddShare("a");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(m_service->GetPairState(0), PairStateActive);
    // An unknown id counts as a share with errors, not as an active one.
    EXPECT_EQ(m_service->GetPairState(5), PairStateErrors);
    GetMessageService().PostUserMessage(0, MessageError, "Cannot encrypt file %s", std::string("x"));
    EXPECT_EQ(m_service->GetPairState(0), PairStateErrors);
    GetMessageService().RemoveMessages(MessageError, 0);
    EXPECT_EQ(m_service->GetPairState(0), PairStateActive);

    ASSERT_EQ(::rmdir(pair->m_workingFolder.c_str()), 0);
    m_service->ScanPairsFoldersAvailability();
    EXPECT_EQ(m_service->GetPairState(0), PairStateSuspended);
    GetMessageService().PostUserMessage(0, MessageError, "Cannot encrypt file %s", std::string("x"));
    // Errors outrank suspension: the working folder is still missing, yet the state shown is the
    // one that carries the message.
    EXPECT_EQ(m_service->GetPairState(0), PairStateErrors);
}

TEST_F(PairServiceTest, DirtyPairsInListOrder) {
    ASSERT_NE(AddShare("a"), nullptr);
    ASSERT_NE(AddShare("b"), nullptr);
    ASSERT_NE(AddShare("c"), nullptr);
    EXPECT_TRUE(m_service->GetDirtyPairs().empty());
    EXPECT_FALSE(m_service->SetDirtyPair(8, true));
    EXPECT_TRUE(m_service->SetDirtyPair(2, true));
    EXPECT_TRUE(m_service->SetDirtyPair(0, true));
    // Share 2 was marked before share 0, but the answer follows the list, not the order of
    // marking.
    EXPECT_EQ(m_service->GetDirtyPairs(), (std::vector<int>{0, 2}));
    EXPECT_TRUE(m_service->SetDirtyPair(2, false));
    EXPECT_EQ(m_service->GetDirtyPairs(), (std::vector<int>{0}));
}

TEST_F(PairServiceTest, SyncAllPairsScansEveryShareIncludingPausedAndSuspendedOnes) {
    auto a = AddShare("a");
    auto b = AddShare("b");
    ASSERT_TRUE(a && b);
    (void)TakeQueuedScans(*m_runner);
    m_service->PauseContinueAllPairs(true);
    b->m_suspended = true;
    m_service->SyncAllPairs();
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanFull}, {1, ScanFull}}));
}

// A share whose exchange folder is missing when the list is loaded gets a watcher that fails at
// once: the share is not watchable and the periodic rescan covers it, until it resumes.
TEST_F(PairServiceTest, ShareThatCannotBeWatchedIsRescannedWithoutNotification) {
    auto lost = AddShare("lost");
    auto fine = AddShare("fine");
    ASSERT_TRUE(lost && fine);
    const std::string exchange = lost->m_exchangeFolder;
    // The test lets go of its own pairs first, so that nothing of the old service outlives it. The
    // wait below then makes sure that no old watcher is still running when the folder is renamed.
    lost.reset();
    fine.reset();
    m_service.reset();
    EndPairService();
    ASSERT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
    // Taken away whole (a disk, a cloud folder moved): the same folder comes back.
    ASSERT_EQ(std::rename(exchange.c_str(), (exchange + ".away").c_str()), 0);

    LogFile log;
    StartService(true);
    (void)TakeQueuedScans(*m_runner);
    auto pair = m_service->GetPairById(0);
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->m_suspended);
    ASSERT_TRUE(WaitFor([&] { return log.Count("Watching for changes is stoped now for pair 0") == 1; }));
    ASSERT_TRUE(WaitFor([&] { return log.Count("Start watching for changes... for pair 1") == 1; }));
    EXPECT_FALSE(pair->m_watchable);
    EXPECT_TRUE(m_service->GetPairById(1)->m_watchable);
    EXPECT_EQ(log.Count("INFO: Pair " + pair->m_workingFolder + " is NOT watchable\n"), 1);

    m_service->ScanPairsWithoutNotification();
    // Share 1 has a working watcher and is left out. Share 0 gets the lighter request for changes,
    // although it is suspended; the full scan comes when it resumes.
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanOnChange}}));

    // Back again: the share resumes with a watcher of its own and leaves the rescan.
    ASSERT_EQ(std::rename((exchange + ".away").c_str(), exchange.c_str()), 0);
    m_service->ScanPairsFoldersAvailability();
    EXPECT_FALSE(pair->m_suspended);
    EXPECT_EQ(TakeQueuedScans(*m_runner), (std::vector<QueuedScan>{{0, ScanFull}}));
    ASSERT_TRUE(WaitFor([&] { return log.Count("Start watching for changes... for pair 0") == 1; }));
    EXPECT_TRUE(pair->m_watchable);
    m_service->ScanPairsWithoutNotification();
    EXPECT_EQ(m_runner->Queue().Count(), 0u);
}

// ---- the remembered identity of each share's folders ----

ShareRoots StoredRoots(int id) {
    // A store of its own, loaded from the file, shows what was really saved. An id without an
    // entry, or a file that does not load, gives roots without identities instead of failing.
    CShareRootsStore store(CShareRootsStore::DefaultPath().value_or(""));
    (void)store.Load();
    return store.Get(id).value_or(ShareRoots{});
}

TEST_F(PairServiceTest, AddingRemembersTheFoldersAndRemovingForgetsThem) {
    auto pair = AddShare("Notes");
    ASSERT_NE(pair, nullptr);
    const ShareRoots roots = StoredRoots(pair->m_id);
    EXPECT_EQ(roots.working.identity, ReadFolderIdentity(pair->m_workingFolder));
    EXPECT_EQ(roots.exchange.identity, ReadFolderIdentity(pair->m_exchangeFolder));
    // The comparisons above would also pass if neither side had an identity, since two empty
    // optionals are equal. This makes sure there was something to remember.
    ASSERT_TRUE(roots.working.identity && roots.exchange.identity);
    ASSERT_TRUE(m_service->RemovePair(pair->m_id));
    EXPECT_FALSE(StoredRoots(pair->m_id).working.identity);
}

// How the state file stands when the service starts: whatever it is, the share adopts what its
// folders are now, says so, and from then on a replaced folder suspends it again.
struct RootsFileCase {
    const char* label;
    std::string content;  // written over the state file; "-" removes it
};
// GoogleTest finds this function through the type's namespace and prints the label with a failure,
// instead of the raw bytes of the structure.
void PrintTo(const RootsFileCase& c, std::ostream* out) { *out << c.label; }

class RootsFileTest : public PairServiceTest, public ::testing::WithParamInterface<RootsFileCase> {
  protected:
    void RestartWithStateFile() {
        // The order matters: the service is ended and its watchers are gone before the state file
        // is touched, so the old service cannot write over it, and the new one starts with exactly
        // the given content.
        m_service.reset();
        EndPairService();
        ASSERT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20)));
        const std::string path = *CShareRootsStore::DefaultPath();
        if (GetParam().content == "-") {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else {
            testing::WriteFile(path, GetParam().content);
        }
        StartService(true);
    }
};

TEST_P(RootsFileTest, AShareWithoutARememberedIdentityAdoptsItsFoldersAndNeverDeletesForIt) {
    auto sink = std::make_shared<RecordingSink>();
    GetMessageService().SetMessageSink(sink);
    auto added = AddShare("Notes");
    ASSERT_NE(added, nullptr);
    const int id = added->m_id;
    const std::string working = added->m_workingFolder;
    testing::WriteFile(working + "/a.txt", "alpha");
    testing::WriteFile(added->m_exchangeFolder + "/a.txt.encrypted", "cipher");
    // The list says that a.txt is synchronised. Without this record an empty working folder would
    // be nothing remarkable, and the check for an emptied folder later in the test would have no
    // reason to suspend the share.
    ASSERT_TRUE(platform::WriteFileAtomically(
        *CFilesList::GetListFilePath(id), CFilesList::SerializeRecords({CFileInfo("a.txt", 5, 5, FileState::Synced)})));
    added.reset();

    {
        LogFile log;
        RestartWithStateFile();
        auto pair = m_service->GetPairById(id);
        ASSERT_NE(pair, nullptr);
        EXPECT_FALSE(pair->m_suspended);
        // Two lines, one for the working folder and one for the exchange folder: in each prepared
        // file neither has a usable entry for this share.
        EXPECT_EQ(log.Count("has no remembered identity; its current one is adopted"), 2);
        EXPECT_EQ(StoredRoots(id).working.identity, ReadFolderIdentity(working));
        // The adopted identity holds from now on: a folder put in the working folder's place is not it.
        ASSERT_EQ(std::rename(working.c_str(), (working + ".old").c_str()), 0);
        // The original was renamed and still exists beside the new folder, so the two cannot be
        // the same folder although the path is unchanged.
        ASSERT_EQ(::mkdir(working.c_str(), 0700), 0);
        m_service->ScanPairsFoldersAvailability();
        EXPECT_TRUE(pair->m_suspended);
        EXPECT_NE(pair->GetSuspendReason().find("is not the share's folder any more"), std::string::npos)
            << pair->GetSuspendReason();
    }

    // The state is lost again while the empty replacement stands: it is adopted, but being empty
    // while the list holds the share's files it suspends the share; nothing is deleted.
    RestartWithStateFile();
    auto pair = m_service->GetPairById(id);
    ASSERT_NE(pair, nullptr);
    m_service->ScanPairsFoldersAvailability();
    EXPECT_TRUE(pair->m_suspended);
    EXPECT_NE(pair->GetSuspendReason().find("is empty although the share's list holds its files"), std::string::npos)
        << pair->GetSuspendReason();
    EXPECT_TRUE(FileExists(pair->m_exchangeFolder + "/a.txt.encrypted"));

    // The user's own folder comes back: it is not the adopted one, so the user confirms it.
    ASSERT_EQ(::rmdir(working.c_str()), 0);
    ASSERT_EQ(std::rename((working + ".old").c_str(), working.c_str()), 0);
    m_service->ScanPairsFoldersAvailability();
    // It is the right folder for the user, but the identity remembered since the restart is that
    // of the replacement. The service cannot tell which one is meant, so the share waits until
    // ConfirmFolders stores the present folders and resumes it.
    EXPECT_TRUE(pair->m_suspended);
    EXPECT_EQ(m_service->ConfirmFolders(id), CPairService::ConfirmResult::Confirmed);
    EXPECT_FALSE(pair->m_suspended);
    EXPECT_EQ(StoredRoots(id).working.identity, ReadFolderIdentity(working));
    EXPECT_TRUE(FileExists(working + "/a.txt"));
}

// In every case share 0 ends up without an identity: no file, bytes that are no state file, a good
// first line followed by entries with too few or non-numeric fields, and a well-formed entry that
// belongs to share 7. The length 5 keeps the zero byte in the damaged content, which the literal
// alone would lose.
INSTANTIATE_TEST_SUITE_P(
    StateFile, RootsFileTest,
    ::testing::Values(RootsFileCase{"Missing", "-"},
                      RootsFileCase{"Damaged", std::string("\x7f\x45LF\x00", 5) + "\xff garbage\nroot 0 working x"},
                      RootsFileCase{"DamagedLinesOfTheShare",
                                    "quorvane-share-roots 1\nroot 0 working 1 2\n"
                                    "root 0 exchange one two 0\n"},
                      RootsFileCase{"FromBeforeIdentities", "quorvane-share-roots 1\nroot 7 working 1 2 0\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(PairServiceTest, ConfirmingFoldersNeedsAShareWithBothFolders) {
    auto pair = AddShare("Notes");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(m_service->ConfirmFolders(pair->m_id + 1), CPairService::ConfirmResult::UnknownShare);
    const ShareRoots before = StoredRoots(pair->m_id);
    ASSERT_EQ(std::rename(pair->m_exchangeFolder.c_str(), (pair->m_exchangeFolder + ".away").c_str()), 0);
    EXPECT_EQ(m_service->ConfirmFolders(pair->m_id), CPairService::ConfirmResult::FoldersMissing);
    // A refused confirmation must leave the remembered identity alone; otherwise the exchange
    // folder would not be recognised when it comes back.
    EXPECT_EQ(StoredRoots(pair->m_id).exchange.identity, before.exchange.identity);
    ASSERT_EQ(std::rename((pair->m_exchangeFolder + ".away").c_str(), pair->m_exchangeFolder.c_str()), 0);
}

// A list of shares that is there but cannot be opened (no permission, an I/O error, no descriptor
// left) is no list without shares: it is kept aside, nothing is saved or added, the refusal lasts
// into the next run, and a read that works again brings every share back.
TEST_F(PairServiceTest, AnUnreadableListOfSharesIsKeptAsideAndRestored) {
    for (int error : {EACCES, EIO, EMFILE}) {
        SCOPED_TRACE(std::strerror(error));
        StartService(false);
        ASSERT_NE(AddShare("docs" + std::to_string(error)), nullptr);
        const std::string path = *CPairsList::GetFileName();
        const std::string good = PairsListBytes();

        // Opening fails for this one path, with the error of this round. The fault is taken back
        // right after the start, so the checks can read the file that was kept.
        platform::faults::FailOpensOf(path, error);
        StartService(true);
        platform::faults::Reset();
        const auto refusal = m_service->ListRefusal();
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(std::strerror(error)), std::string::npos) << *refusal;
        EXPECT_TRUE(m_service->GetPairs().empty());
        EXPECT_FALSE(FileExists(path));
        const auto kept = CPairsList::StandingRefusal();
        ASSERT_TRUE(kept);
        EXPECT_NE(refusal->find("kept as " + kept->keptFile + ";"), std::string::npos) << *refusal;
        EXPECT_EQ(testing::ReadFile(kept->keptFile), good);
        EXPECT_EQ(AddShare("other" + std::to_string(error)), nullptr);
        // The refused addition has not begun a new list either. A fresh file at this path would
        // stand in the place of the list that is to be restored.
        EXPECT_FALSE(FileExists(path));

        // The next run refuses without reading anything; the file is readable again by then.
        StartService(true);
        EXPECT_TRUE(m_service->ListRefusal());
        EXPECT_TRUE(m_service->GetPairs().empty());
        m_service.reset();
        EndPairService();

        std::string text;
        EXPECT_EQ(CPairsList::RestoreRefusedList(text), CPairsList::RestoreResult::Restored) << text;
        EXPECT_EQ(testing::ReadFile(path), good);
        // Restoring copies the kept file back and leaves it where it is, so the old bytes are
        // still there if something goes wrong later.
        EXPECT_EQ(testing::ReadFile(kept->keptFile), good);
        EXPECT_FALSE(CPairsList::StandingRefusal());
        StartService(true);
        EXPECT_FALSE(m_service->ListRefusal());
        ASSERT_EQ(m_service->GetPairs().size(), 1u);
        // Leaves an empty list behind, so the next error starts from the same state.
        ASSERT_TRUE(m_service->RemovePair(0));
    }
}

// Restoring needs a list that reads: every other case says why and changes nothing.
TEST_F(PairServiceTest, RestoringTellsWhatItFound) {
    const std::string path = *CPairsList::GetFileName();
    std::string text;
    EXPECT_EQ(CPairsList::RestoreRefusedList(text), CPairsList::RestoreResult::NothingToRestore) << text;
    ASSERT_NE(AddShare("docs"), nullptr);
    // A list that reads well gives the same result as no list at all; the text tells the two apart
    // by naming the number of shares found.
    EXPECT_EQ(CPairsList::RestoreRefusedList(text), CPairsList::RestoreResult::NothingToRestore) << text;
    EXPECT_NE(text.find("1 share"), std::string::npos) << text;

    // Found damaged by the restore itself: kept aside like at a start.
    const std::string good = PairsListBytes();
    // One byte is cut off the end, so the last record is incomplete. The kept file must hold
    // exactly these shortened bytes, not a repaired version.
    testing::WriteFile(path, good.substr(0, good.size() - 1));
    EXPECT_EQ(CPairsList::RestoreRefusedList(text), CPairsList::RestoreResult::Failed) << text;
    const auto refusal = CPairsList::StandingRefusal();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->problem, "damaged");
    EXPECT_EQ(testing::ReadFile(refusal->keptFile), good.substr(0, good.size() - 1));

    // Neither the list nor the kept file there.
    ASSERT_EQ(::rename(refusal->keptFile.c_str(), (m_root / "elsewhere").c_str()), 0);
    EXPECT_EQ(CPairsList::RestoreRefusedList(text), CPairsList::RestoreResult::Failed) << text;
    // The refusal stands even though the list and the kept file are both gone. If it lapsed here,
    // the next start would take the missing file for a list without shares.
    EXPECT_TRUE(CPairsList::StandingRefusal());
    EXPECT_FALSE(FileExists(path));
}

// Accepting the loss: a new list begins, and the list of versions under the id the new share
// takes is kept aside, not deleted.
TEST_F(PairServiceTest, StartingANewListKeepsTheOldListsOfVersions) {
    ASSERT_NE(AddShare("docs"), nullptr);
    const auto listFile = *CFilesList::GetListFilePath(0);
    const std::string records =
        CFilesList::SerializeRecords({CFileInfo("report.docx", 130000000000000000ULL, 4, FileState::Synced)});
    testing::WriteFile(listFile, records);
    // The right header followed by a single stray byte is no complete record, so the next start
    // refuses the list.
    testing::WriteFile(*CPairsList::GetFileName(), kHeader + "*");
    StartService(true);
    ASSERT_TRUE(m_service->ListRefusal());
    EXPECT_EQ(AddShare("refused"), nullptr);
    EXPECT_EQ(testing::ReadFile(listFile), records);

    ASSERT_TRUE(m_service->StartNewList());
    EXPECT_FALSE(m_service->ListRefusal());
    EXPECT_FALSE(CPairsList::StandingRefusal());
    auto fresh = AddShare("fresh");
    ASSERT_NE(fresh, nullptr);
    // The new list counts from 0 again, the very id whose list of versions is still on disk. The
    // share must begin with an empty one, and unlike after an ordinary removal the old one is
    // renamed instead of deleted.
    EXPECT_EQ(fresh->m_id, 0);
    EXPECT_TRUE(fresh->GetFilesList(nullptr)->IsEmpty());
    EXPECT_EQ(StoredRecords().size(), 1u);
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(m_root / "data")) {
        const std::string name = entry.path().filename().string();
        // The rest of the name is not known here, so the file is found by its beginning and then
        // compared with the records written at the start of the test.
        if (name.starts_with("0.list.old-")) keptAside = testing::ReadFile(entry.path().string()) == records;
    }
    EXPECT_TRUE(keptAside);
}

}  // namespace
}  // namespace quorvane
