#include "sync/reconcile_decision.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvane {
namespace {

using A = ReconcileAction;
constexpr std::uint64_t R = 100;  // the recorded time
constexpr std::uint64_t X = 200;  // another time
constexpr std::uint64_t Y = 300;  // a third time
const std::optional<std::uint64_t> None;

struct TableRow {
    const char* name;
    std::optional<std::uint64_t> working;
    std::optional<std::uint64_t> exchange;
    A byState[5];  // Synced, EncryptFailed, DecryptFailed, EncryptPending, DecryptPending
};

// The decision table, row by row, for a full scan (which takes up every state).
const TableRow kTable[] = {
    {"NoneNone", None, None, {A::DropRecord, A::DropRecord, A::DropRecord, A::DropRecord, A::DropRecord}},
    {"ExchangeOnlySame", None, R, {A::RemoveFromE, A::RemoveFromE, A::SyncEtoW, A::RemoveFromE, A::SyncEtoW}},
    {"ExchangeOnlyChanged", None, X, {A::SyncEtoW, A::RemoveFromE, A::SyncEtoW, A::RemoveFromE, A::SyncEtoW}},
    {"WorkingOnlySame", R, None, {A::RemoveFromW, A::SyncWtoE, A::RemoveFromW, A::SyncWtoE, A::RemoveFromW}},
    {"WorkingOnlyChanged", X, None, {A::SyncWtoE, A::SyncWtoE, A::RemoveFromW, A::SyncWtoE, A::RemoveFromW}},
    {"AllAgree", R, R, {A::Nothing, A::RecordSynced, A::RecordSynced, A::RecordSynced, A::RecordSynced}},
    {"WorkingChanged", X, R, {A::SyncWtoE, A::SyncWtoE, A::SyncEtoW, A::SyncWtoE, A::SyncEtoW}},
    {"ExchangeChanged", R, X, {A::SyncEtoW, A::SyncWtoE, A::SyncEtoW, A::SyncWtoE, A::SyncEtoW}},
    {"BothChangedEqual", X, X, {A::RecordSynced, A::RecordSynced, A::RecordSynced, A::RecordSynced, A::RecordSynced}},
    {"BothChangedDiffer", X, Y, {A::SyncBothUpdated, A::SyncWtoE, A::SyncEtoW, A::SyncWtoE, A::SyncEtoW}},
};

TEST(ReconcileDecision, FullScanFollowsTheTable) {
    for (const auto& row : kTable) {
        for (int state = 0; state < 5; ++state) {
            const Decision d = DecideFile(RecordView{state, R}, row.working, row.exchange, ScanFull);
            EXPECT_EQ(d.action, row.byState[state])
                << row.name << " state " << state << ": got " << ReconcileActionName(d.action);
            EXPECT_FALSE(d.makesDirty);
        }
    }
}

TEST(ReconcileDecision, PasswordScanReencryptsAgreeingFilesOnly) {
    for (const auto& row : kTable) {
        for (int state = 0; state < 5; ++state) {
            const A expected = std::string(row.name) == "AllAgree" ? A::SyncWtoE : row.byState[state];
            EXPECT_EQ(DecideFile(RecordView{state, R}, row.working, row.exchange, ScanNewPassword).action, expected)
                << row.name << " state " << state;
        }
    }
    // Without a record, equal sides are recorded, not encrypted again.
    EXPECT_EQ(DecideFile(std::nullopt, X, X, ScanNewPassword).action, A::RecordSynced);
}

// A record whose three times agree is settled in every mode, whatever its state says: a pending or
// failed state that outlived its task would otherwise make a later scan copy an older version over
// a newer one.
TEST(ReconcileDecision, AgreeingSidesAreSyncedWhateverTheStateInEveryMode) {
    for (const ScanMode mode : {ScanOnChange, ScanDirtyRetry, ScanFull}) {
        for (int state = 1; state <= 5; ++state) {
            EXPECT_EQ(DecideFile(RecordView{state, R}, R, R, mode).action, A::RecordSynced)
                << "mode " << mode << " state " << state;
        }
        EXPECT_EQ(DecideFile(RecordView{0, R}, R, R, mode).action, A::Nothing) << mode;
    }
}

struct AdmissionCase {
    ScanMode mode;
    int state;
    bool admitted;
    bool dirtyWhenSkipped;
};

TEST(ReconcileDecision, ModesAdmitStates) {
    const AdmissionCase cases[] = {
        {ScanOnChange, 0, true, false},   {ScanOnChange, 1, false, false},   {ScanOnChange, 2, false, false},
        {ScanOnChange, 3, false, true},   {ScanOnChange, 4, false, true},    {ScanOnChange, 5, false, false},
        {ScanDirtyRetry, 0, true, false}, {ScanDirtyRetry, 1, false, false}, {ScanDirtyRetry, 2, false, false},
        {ScanDirtyRetry, 3, true, false}, {ScanDirtyRetry, 4, true, false},  {ScanDirtyRetry, 5, false, false},
        {ScanFull, 1, true, false},       {ScanFull, 5, false, false},       {ScanNewPassword, 2, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModeAdmitsState(c.mode, c.state), c.admitted) << c.mode << "/" << c.state;
        const Decision d = DecideFile(RecordView{c.state, R}, X, None, c.mode);
        if (!c.admitted) {
            EXPECT_EQ(d.action, A::Skip);
            EXPECT_EQ(d.makesDirty, c.dirtyWhenSkipped) << c.mode << "/" << c.state;
        }
    }
}

TEST(ReconcileDecision, FilesWithoutRecord) {
    for (ScanMode mode : {ScanOnChange, ScanDirtyRetry, ScanFull, ScanNewPassword}) {
        EXPECT_EQ(DecideFile(std::nullopt, X, None, mode).action, A::SyncWtoE);
        EXPECT_EQ(DecideFile(std::nullopt, None, X, mode).action, A::SyncEtoW);
        EXPECT_EQ(DecideFile(std::nullopt, X, X, mode).action, A::RecordSynced);
        EXPECT_EQ(DecideFile(std::nullopt, X, Y, mode).action, A::SyncBothUpdated);
    }
}

TEST(ReconcileDecision, UnknownStatesInStateDependentRowsAreUnhandled) {
    EXPECT_EQ(DecideFile(RecordView{7, R}, X, R, ScanFull).action, A::UnhandledState);
    EXPECT_EQ(DecideFile(RecordView{-1, R}, R, X, ScanFull).action, A::UnhandledState);
    // Rows that do not depend on the state still decide.
    EXPECT_EQ(DecideFile(RecordView{7, R}, None, None, ScanFull).action, A::DropRecord);
    EXPECT_EQ(DecideFile(RecordView{7, R}, X, X, ScanFull).action, A::RecordSynced);
}

}  // namespace
}  // namespace quorvane
