// A share acts only on folders that are still its own, and never deletes most of a share without
// the user's word: a replaced or emptied root suspends the share, and a scan that would delete
// more than half of one side (50 files at least) holds the share until the user confirms.
#include <cstdio>

#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

std::string FileName(int i) { return "notes/file" + std::to_string(i) + ".txt"; }

// `count` files in agreement, "content <i>" each.
State SyncedFiles(int count) {
    State state;
    for (int i = 0; i < count; ++i) state.Synced(FileName(i), "content " + std::to_string(i), T(1));
    return state;
}

// The first `count` files of `state` without their copy on one side.
State WithoutFiles(State state, int count, bool fromWorking) {
    auto& side = fromWorking ? state.working : state.exchange;
    side.erase(side.begin(), side.begin() + count);
    return state;
}

// What remains once the first `count` files are gone on both sides.
State Remaining(int files, int count) {
    State state;
    for (int i = count; i < files; ++i) state.Synced(FileName(i), "content " + std::to_string(i), T(1));
    return state;
}

struct GuardCase {
    const char* label;
    int files;
    int deleted;
    bool deletedInWorking;  // else the cloud brought the deletions into the exchange folder
    bool held;
    friend void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.label; }
};

// A file made meanwhile on the other side, which goes on while deletions are held.
const FileItem kUnrelatedWorkingFile{"other/new.txt", "made today", T(5)};

std::string HeldDeletionsText(const GuardCase& c, const std::string& working, const std::string& exchange) {
    if (c.deletedInWorking)
        return std::to_string(c.deleted) + " files would be deleted from the exchange folder " + exchange +
               " of share Docs, and so from every computer, because they are missing from the working folder; nothing "
               "was deleted. `quorvane sync --confirm-deletions 3` deletes them; `quorvane share restore-folder 3` "
               "puts them back into the working folder instead";
    return std::to_string(c.deleted) + " files would be deleted from the working folder " + working +
           " of share Docs because they are missing from the exchange folder (deleted on another computer, whose user "
           "may have confirmed it there); nothing was deleted. `quorvane sync --confirm-deletions 3` deletes them; "
           "`quorvane share restore-folder 3` puts them back into the exchange folder instead";
}

class DeletionGuard : public ScenarioTest, public ::testing::WithParamInterface<GuardCase> {
  protected:
    // The state of a held scan: the held deletions not done, everything else done.
    State HeldState(const State& initial) {
        State held = initial;
        held.records.push_back({kUnrelatedWorkingFile.name, kUnrelatedWorkingFile.time, FileState::Synced});
        held.exchange.push_back(
            {kUnrelatedWorkingFile.name + ".encrypted", kUnrelatedWorkingFile.content, kUnrelatedWorkingFile.time});
        held.errors = {HeldDeletionsText(GetParam(), m_working, m_exchange)};
        return held;
    }
};

TEST_P(DeletionGuard, MostOfASideIsDeletedOnlyOnceConfirmed) {
    const GuardCase& c = GetParam();
    State initial = WithoutFiles(SyncedFiles(c.files), c.deleted, c.deletedInWorking);
    initial.working.push_back(kUnrelatedWorkingFile);
    Run(initial, ScanFull);
    auto pair = GetPair();
    ASSERT_TRUE(pair);
    State remaining = Remaining(c.files, c.deleted);
    remaining.Synced(kUnrelatedWorkingFile.name, kUnrelatedWorkingFile.content, kUnrelatedWorkingFile.time);
    if (!c.held) {
        EXPECT_FALSE(pair->m_held);
        ExpectState(remaining);
        return;
    }

    // The deletions are not done and their records stay; the rest of the share went on.
    const State held = HeldState(initial);
    ExpectState(held);
    EXPECT_TRUE(pair->m_held);
    EXPECT_FALSE(pair->m_dirty) << "a held share would be retried in a loop";
    // The tray tells how many files of which folder wait for the confirmation.
    EXPECT_EQ(pair->m_heldFromExchange.load(), c.deletedInWorking ? std::size_t(c.deleted) : 0u);
    EXPECT_EQ(pair->m_heldFromWorking.load(), c.deletedInWorking ? 0u : std::size_t(c.deleted));

    // Asked again without a confirmation: still held, and told once.
    SubmitScan(ScanOnChange);
    Settle();
    ExpectState(held);

    pair->m_deletionsConfirmed = true;
    SubmitScan(ScanOnChange);
    Settle();
    EXPECT_FALSE(pair->m_held);
    ExpectState(remaining);
}

class HeldDeletionsRestored : public DeletionGuard {};

// The user undoes the held deletions instead: the files come back to the side that lost them.
TEST_P(HeldDeletionsRestored, ARestoreBringsTheHeldFilesBack) {
    const GuardCase& c = GetParam();
    State initial = WithoutFiles(SyncedFiles(c.files), c.deleted, c.deletedInWorking);
    initial.working.push_back(kUnrelatedWorkingFile);
    Run(initial, ScanFull);
    auto pair = GetPair();
    ASSERT_TRUE(pair);
    ASSERT_TRUE(pair->m_held);

    pair->m_restoreHeld = true;
    SubmitScan(ScanFull);
    Settle();
    EXPECT_FALSE(pair->m_held);
    State whole = SyncedFiles(c.files);
    whole.Synced(kUnrelatedWorkingFile.name, kUnrelatedWorkingFile.content, kUnrelatedWorkingFile.time);
    // A file decrypted back carries its exchange name in its record.
    for (int i = 0; i < c.deleted && c.deletedInWorking; ++i) whole.records[i].name += ".encrypted";
    ExpectState(whole);
}

INSTANTIATE_TEST_SUITE_P(Table, DeletionGuard,
                         ::testing::Values(GuardCase{"SixtyOfAHundredDeletedInWorking", 100, 60, true, true},
                                           GuardCase{"SixtyOfAHundredDeletedInExchange", 100, 60, false, true},
                                           GuardCase{"FortyNineOfSixtyAreFewerThanFifty", 60, 49, true, false},
                                           GuardCase{"FortyOfAHundredAreNotMoreThanHalf", 100, 40, true, false},
                                           GuardCase{"FiftyOfNinetyEightAndTheNewFile", 98, 50, true, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });
INSTANTIATE_TEST_SUITE_P(Table, HeldDeletionsRestored,
                         ::testing::Values(GuardCase{"SixtyOfAHundredDeletedInWorking", 100, 60, true, true},
                                           GuardCase{"SixtyOfAHundredDeletedInExchange", 100, 60, false, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

struct PastCase {
    const char* label;
    int files;
    int older;           // files put back in an older version
    bool inWorking;      // else the older versions arrived in the exchange folder
    bool held;
    friend void PrintTo(const PastCase& c, std::ostream* out) { *out << c.label; }
};

class PastGuard : public ScenarioTest, public ::testing::WithParamInterface<PastCase> {};

// An older copy of a folder put back over it (a backup restored) would replace the newer versions
// on the other side, and through it on every computer: most of a side is replaced only once the
// user confirms it.
TEST_P(PastGuard, MostOfASideIsReplacedWithOlderVersionsOnlyOnceConfirmed) {
    const PastCase& c = GetParam();
    State initial = SyncedFiles(c.files);
    auto& side = c.inWorking ? initial.working : initial.exchange;
    for (int i = 0; i < c.older; ++i) {
        side[i].content = "last month " + std::to_string(i);
        side[i].time = T(0);
    }
    Run(initial, ScanFull);
    auto pair = GetPair();
    ASSERT_TRUE(pair);
    State older = SyncedFiles(c.files);
    for (int i = 0; i < c.older; ++i) {
        older.working[i].content = older.exchange[i].content = "last month " + std::to_string(i);
        older.working[i].time = older.exchange[i].time = older.records[i].time = T(0);
        if (!c.inWorking) older.records[i].name += ".encrypted";
    }
    if (!c.held) {
        EXPECT_FALSE(pair->m_held);
        ExpectState(older);
        return;
    }
    State held = initial;
    const std::string into = c.inWorking ? "exchange folder " + m_exchange : "working folder " + m_working;
    held.errors = {std::to_string(c.older) + " files of the " + into + " of share Docs would be replaced by older " +
                   "versions from the " + (c.inWorking ? "working" : "exchange") +
                   " folder (an older copy of the folder put back?); nothing was replaced. `quorvane sync "
                   "--confirm-deletions 3` replaces them"};
    ExpectState(held);
    EXPECT_TRUE(pair->m_held);

    pair->m_deletionsConfirmed = true;
    SubmitScan(ScanFull);
    Settle();
    EXPECT_FALSE(pair->m_held);
    ExpectState(older);
}

INSTANTIATE_TEST_SUITE_P(Table, PastGuard,
                         ::testing::Values(PastCase{"SixtyOfAHundredInWorking", 100, 60, true, true},
                                           PastCase{"SixtyOfAHundredInExchange", 100, 60, false, true},
                                           PastCase{"FortyOfAHundredAreNotMoreThanHalf", 100, 40, true, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

struct EmptiedCase {
    const char* label;
    int files;
    bool working;  // the emptied root
    friend void PrintTo(const EmptiedCase& c, std::ostream* out) { *out << c.label; }
};

class EmptiedRoot : public ScenarioTest, public ::testing::WithParamInterface<EmptiedCase> {};

// A root emptied under the share (a cloud client that lost its files, a disk whose mount point is
// left) is not a folder whose files were deleted: the share is suspended, whatever the count.
TEST_P(EmptiedRoot, SuspendsTheShareAndNothingIsDeleted) {
    const EmptiedCase& c = GetParam();
    const State initial = WithoutFiles(SyncedFiles(c.files), c.files, c.working);
    Run(initial, ScanFull);
    auto pair = GetPair();
    ASSERT_TRUE(pair);
    EXPECT_TRUE(pair->m_suspended);
    EXPECT_NE(pair->GetSuspendReason().find("is empty although the share's list holds its files"), std::string::npos)
        << pair->GetSuspendReason();
    ExpectState(initial);
}

INSTANTIATE_TEST_SUITE_P(Table, EmptiedRoot,
                         ::testing::Values(EmptiedCase{"ExchangeOfAHundred", 100, false},
                                           EmptiedCase{"ExchangeOfThree", 3, false},
                                           EmptiedCase{"WorkingOfThree", 3, true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

struct SwapCase {
    const char* label;
    std::vector<FileItem> replacement;  // what the folder put in the working folder's place holds
    friend void PrintTo(const SwapCase& c, std::ostream* out) { *out << c.label; }
};

class SwappedWorkingFolder : public ScenarioTest, public ::testing::WithParamInterface<SwapCase> {};

// The working folder is renamed away and another folder is put in its place: it is not the share's
// folder, so nothing is deleted from the exchange folder and nothing is decrypted into the
// stranger; the share resumes when its own folder is back.
TEST_P(SwappedWorkingFolder, SuspendsTheShareUntilItsOwnFolderIsBack) {
    State initial = SyncedFiles(3);
    Build(initial);
    auto options = Options();
    options.runnerTimings.wait = 20ms;  // the availability sweep runs on every wake
    StartEngine(options);
    auto pair = GetPair();
    SubmitScan(ScanFull);
    Settle();
    ExpectState(initial);

    const std::string away = m_root / "Docs moved";
    ASSERT_EQ(std::rename(m_working.c_str(), away.c_str()), 0);
    ASSERT_TRUE(platform::CreateFolders(m_working));
    for (const auto& file : GetParam().replacement) WriteWorking(file);
    SubmitScan(ScanFull);
    // The sweep may have met the moment between the two renames, when the folder was missing.
    const std::string replaced = "The working folder " + m_working + " is not the share's folder any more";
    ASSERT_TRUE(WaitFor([&] { return pair->m_suspended && pair->GetSuspendReason().find(replaced) == 0; }))
        << pair->GetSuspendReason();
    Settle();
    State suspended = initial;
    suspended.working = GetParam().replacement;
    ExpectState(suspended);

    const std::string stranger = m_root / "stranger";
    ASSERT_EQ(std::rename(m_working.c_str(), stranger.c_str()), 0);
    ASSERT_EQ(std::rename(away.c_str(), m_working.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return !pair->m_suspended.load(); }));
    Settle();
    ExpectState(initial);
}

INSTANTIATE_TEST_SUITE_P(Table, SwappedWorkingFolder,
                         ::testing::Values(SwapCase{"ByAnEmptyFolder", {}},
                                           SwapCase{"ByAFolderWithOtherFiles",
                                                    {{"letter.txt", "not the share's", T(5)},
                                                     {FileName(0), "another file0", T(6)}}}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace quorvane::scenario
