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

class DeletionGuard : public ScenarioTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(DeletionGuard, MostOfASideIsDeletedOnlyOnceConfirmed) {
    const GuardCase& c = GetParam();
    const State initial = WithoutFiles(SyncedFiles(c.files), c.deleted, c.deletedInWorking);
    Run(initial, ScanFull);
    auto pair = GetPair();
    ASSERT_TRUE(pair);
    if (!c.held) {
        EXPECT_FALSE(pair->m_held);
        ExpectState(Remaining(c.files, c.deleted));
        return;
    }

    // Nothing at all happened to the share: no deletion, no record changed, the list not saved.
    State held = initial;
    held.errors = {std::to_string(c.deleted) + " files would be deleted from the " +
                   (c.deletedInWorking ? "exchange folder " + m_exchange : "working folder " + m_working) +
                   " of share Docs because they are missing from the " + (c.deletedInWorking ? "working" : "exchange") +
                   " folder; nothing was deleted. `quorvane sync --confirm-deletions 3` deletes them"};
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
    ExpectState(Remaining(c.files, c.deleted));
}

INSTANTIATE_TEST_SUITE_P(Table, DeletionGuard,
                         ::testing::Values(GuardCase{"SixtyOfAHundredDeletedInWorking", 100, 60, true, true},
                                           GuardCase{"SixtyOfAHundredDeletedInExchange", 100, 60, false, true},
                                           GuardCase{"FortyNineOfSixtyAreFewerThanFifty", 60, 49, true, false},
                                           GuardCase{"FortyOfAHundredAreNotMoreThanHalf", 100, 40, true, false},
                                           GuardCase{"FiftyOfNinetyNine", 99, 50, true, true}),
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
