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

struct Cell {
    A action;
    BackupFirst backup = BackupFirst::None;
};
// Short names for the cells of the table below.
const Cell kDrop{A::DropRecord}, kNothing{A::Nothing}, kRecord{A::RecordSynced}, kWtoE{A::SyncWtoE}, kEtoW{A::SyncEtoW},
    kBoth{A::SyncBothUpdated}, kDelE{A::RemoveFromE}, kDelW{A::RemoveFromW},
    kWtoEKeepingE{A::SyncWtoE, BackupFirst::Exchange}, kEtoWKeepingW{A::SyncEtoW, BackupFirst::Working};

struct TableRow {
    const char* name;
    std::optional<std::uint64_t> working;
    std::optional<std::uint64_t> exchange;
    Cell byState[5];  // Synced, EncryptFailed, DecryptFailed, EncryptPending, DecryptPending
};

// The decision table, row by row, for a full scan (which takes up every state), for records whose
// file both sides never agreed on before their state (no agreed version): a side holding a version
// other than the recorded one is then the only copy of an edit. It is kept as a backup before a
// copy replaces it, and a deletion does not take it: it is copied back instead.
const TableRow kTable[] = {
    {"NoneNone", None, None, {kDrop, kDrop, kDrop, kDrop, kDrop}},
    {"ExchangeOnlySame", None, R, {kDelE, kDelE, kEtoW, kDelE, kEtoW}},
    {"ExchangeOnlyChanged", None, X, {kEtoW, kEtoW, kEtoW, kEtoW, kEtoW}},
    {"WorkingOnlySame", R, None, {kDelW, kWtoE, kDelW, kWtoE, kDelW}},
    {"WorkingOnlyChanged", X, None, {kWtoE, kWtoE, kWtoE, kWtoE, kWtoE}},
    {"AllAgree", R, R, {kNothing, kRecord, kRecord, kRecord, kRecord}},
    {"WorkingChanged", X, R, {kWtoE, kWtoE, kBoth, kWtoE, kEtoWKeepingW}},
    {"ExchangeChanged", R, X, {kEtoW, kBoth, kEtoW, kWtoEKeepingE, kEtoW}},
    {"BothChangedEqual", X, X, {kRecord, kRecord, kRecord, kRecord, kRecord}},
    {"BothChangedDiffer", X, Y, {kBoth, kBoth, kBoth, kWtoEKeepingE, kEtoWKeepingW}},
};

TEST(ReconcileDecision, FullScanFollowsTheTable) {
    for (const auto& row : kTable) {
        for (int state = 0; state < 5; ++state) {
            const Decision d = DecideFile(RecordView{state, R, std::nullopt}, row.working, row.exchange, ScanFull);
            EXPECT_EQ(d.action, row.byState[state].action)
                << row.name << " state " << state << ": got " << ReconcileActionName(d.action);
            EXPECT_EQ(d.backup, row.byState[state].backup) << row.name << " state " << state;
            EXPECT_FALSE(d.makesDirty);
        }
    }
}

struct AgreedCase {
    const char* what;
    int state;
    std::optional<std::uint64_t> agreed;
    std::optional<std::uint64_t> working;
    std::optional<std::uint64_t> exchange;
    Cell expected;
};

// A side that still holds the version both sides agreed on before a copy began (or failed) is no
// edit: it is replaced and deleted as the table says, without a backup. Another version is.
TEST(ReconcileDecision, OnlyVersionsTheListNeverSawAgreedAreKept) {
    constexpr int kEncryptFailed = 1, kDecryptFailed = 2, kEncryptPending = 3, kDecryptPending = 4;
    const AgreedCase cases[] = {
        {"decryption under way over the old version", kDecryptPending, X, X, R, kEtoW},
        {"decryption under way over a local edit", kDecryptPending, X, Y, R, kEtoWKeepingW},
        {"failed decryption, then the old version stays", kDecryptFailed, X, X, R, kEtoW},
        {"failed decryption, then a local edit: a conflict", kDecryptFailed, X, Y, R, kBoth},
        {"encryption under way over the old version", kEncryptPending, X, R, X, kWtoE},
        {"encryption under way over an edit from elsewhere", kEncryptPending, X, R, Y, kWtoEKeepingE},
        {"failed encryption, the other side deleted as agreed", kEncryptFailed, X, None, X, kDelE},
        {"failed encryption, deleted here, edited elsewhere", kEncryptFailed, X, None, Y, kEtoW},
        {"decryption under way, the exchange copy deleted", kDecryptPending, X, X, None, kDelW},
        {"decryption under way, the copy deleted, edited here", kDecryptPending, X, Y, None, kWtoE},
        {"the replaced side holds the source's version", kDecryptPending, std::nullopt, Y, Y, kRecord},
    };
    for (const auto& c : cases) {
        const Decision d = DecideFile(RecordView{c.state, R, c.agreed}, c.working, c.exchange, ScanFull);
        EXPECT_EQ(d.action, c.expected.action) << c.what << ": got " << ReconcileActionName(d.action);
        EXPECT_EQ(d.backup, c.expected.backup) << c.what;
    }
}

TEST(ReconcileDecision, PasswordScanReencryptsAgreeingFilesOnly) {
    for (const auto& row : kTable) {
        for (int state = 0; state < 5; ++state) {
            const A expected = std::string(row.name) == "AllAgree" ? A::SyncWtoE : row.byState[state].action;
            EXPECT_EQ(DecideFile(RecordView{state, R, std::nullopt}, row.working, row.exchange, ScanNewPassword).action,
                      expected)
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
            EXPECT_EQ(DecideFile(RecordView{state, R, std::nullopt}, R, R, mode).action, A::RecordSynced)
                << "mode " << mode << " state " << state;
        }
        EXPECT_EQ(DecideFile(RecordView{0, R, std::nullopt}, R, R, mode).action, A::Nothing) << mode;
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
        // The working side still holds the recorded version: nothing new to take up.
        const Decision d = DecideFile(RecordView{c.state, R, std::nullopt}, R, None, c.mode);
        if (!c.admitted) {
            EXPECT_EQ(d.action, A::Skip);
            EXPECT_EQ(d.makesDirty, c.dirtyWhenSkipped) << c.mode << "/" << c.state;
        }
    }
}

// A failed copy is taken up by any scan once its source side holds a new version (another
// computer sent the file again, or the user saved it again); the version that failed waits for a
// whole scan.
TEST(ReconcileDecision, ANewVersionOfAFailedFileIsTakenUpByEveryScan) {
    struct Case {
        int state;
        std::optional<std::uint64_t> working;
        std::optional<std::uint64_t> exchange;
        A action;
    };
    const Case cases[] = {
        {2, R, R, A::RecordSynced},  // both hold the recorded version
        {2, R, X, A::SyncEtoW},      // a new version arrived
        {2, None, X, A::SyncEtoW},
        {2, X, None, A::Skip},       // the version that failed is gone: left to a whole scan
        {1, X, R, A::SyncWtoE},      // saved again here
        {1, X, None, A::SyncWtoE},
        {1, None, X, A::Skip},
    };
    for (const ScanMode mode : {ScanOnChange, ScanDirtyRetry}) {
        for (const auto& c : cases) {
            // The record holds the version that failed, R.
            const RecordView record{c.state, R, std::nullopt};
            EXPECT_EQ(DecideFile(record, c.working, c.exchange, mode).action, c.action)
                << "mode " << mode << " state " << c.state;
        }
    }
}

// Once the password is right again, a file edited here while the arriving versions could not be
// opened is a conflict: the newer version keeps the name, the older becomes the backup; a working
// file that is still the agreed version is simply replaced.
TEST(ReconcileDecision, AFailedDecryptionMeetingAnEditIsAConflict) {
    constexpr std::uint64_t agreed = 50;
    const RecordView failedDecryption{2, X, agreed};  // X arrived and could not be opened
    EXPECT_EQ(DecideFile(failedDecryption, Y, X, ScanFull).action, A::SyncBothUpdated);
    EXPECT_EQ(DecideFile(failedDecryption, agreed, X, ScanFull).action, A::SyncEtoW);
    EXPECT_EQ(DecideFile(failedDecryption, agreed, Y, ScanOnChange).action, A::SyncEtoW);
    const RecordView failedEncryption{1, X, agreed};  // X, saved here, could not be sent
    EXPECT_EQ(DecideFile(failedEncryption, X, Y, ScanFull).action, A::SyncBothUpdated);
    EXPECT_EQ(DecideFile(failedEncryption, X, agreed, ScanFull).action, A::SyncWtoE);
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
    EXPECT_EQ(DecideFile(RecordView{7, R, std::nullopt}, X, R, ScanFull).action, A::UnhandledState);
    EXPECT_EQ(DecideFile(RecordView{-1, R, std::nullopt}, R, X, ScanFull).action, A::UnhandledState);
    // Rows that do not depend on the state still decide.
    EXPECT_EQ(DecideFile(RecordView{7, R, std::nullopt}, None, None, ScanFull).action, A::DropRecord);
    EXPECT_EQ(DecideFile(RecordView{7, R, std::nullopt}, X, X, ScanFull).action, A::RecordSynced);
}

}  // namespace
}  // namespace quorvane
