#include "sync/reconcile_decision.h"

namespace quorvane {
namespace {

// Record states, as stored in the file list.
constexpr int kSynced = 0;
constexpr int kEncryptFailed = 1;
constexpr int kDecryptFailed = 2;
constexpr int kEncryptPending = 3;
constexpr int kDecryptPending = 4;
constexpr int kUnknown = 5;

using A = ReconcileAction;

// One row of the table: the action for each of the states Synced .. DecryptPending.
struct Row {
    A byState[5];
};

A ForState(const Row& row, int state) {
    if (state < kSynced || state > kDecryptPending) return A::UnhandledState;
    return row.byState[state];
}

constexpr Row kExchangeOnlyUnchanged{{A::RemoveFromE, A::RemoveFromE, A::SyncEtoW, A::RemoveFromE, A::SyncEtoW}};
constexpr Row kExchangeOnlyChanged{{A::SyncEtoW, A::RemoveFromE, A::SyncEtoW, A::RemoveFromE, A::SyncEtoW}};
constexpr Row kWorkingOnlyUnchanged{{A::RemoveFromW, A::SyncWtoE, A::RemoveFromW, A::SyncWtoE, A::RemoveFromW}};
constexpr Row kWorkingOnlyChanged{{A::SyncWtoE, A::SyncWtoE, A::RemoveFromW, A::SyncWtoE, A::RemoveFromW}};
constexpr Row kWorkingChanged{{A::SyncWtoE, A::SyncWtoE, A::SyncEtoW, A::SyncWtoE, A::SyncEtoW}};
constexpr Row kExchangeChanged{{A::SyncEtoW, A::SyncWtoE, A::SyncEtoW, A::SyncWtoE, A::SyncEtoW}};
constexpr Row kBothChangedDiffering{{A::SyncBothUpdated, A::SyncWtoE, A::SyncEtoW, A::SyncWtoE, A::SyncEtoW}};

Decision Act(A action) { return Decision{action, false, BackupFirst::None}; }

// The table's action for a record this scan takes up.
Decision DecideByTable(const RecordView& record, const std::optional<std::uint64_t>& workingTime,
                       const std::optional<std::uint64_t>& exchangeTime, ScanMode mode);

// A version the list has seen both sides agree on, or the one a pending copy is placing: what a
// side holds then exists elsewhere too, and may be replaced or deleted.
bool IsKnownVersion(const RecordView& record, std::uint64_t time) {
    return time == record.lastWriteTime || (record.agreedTime && time == *record.agreedTime);
}

// Above the table: a side whose file is no version the list knows holds the only copy of an edit.
// It is kept as a dated backup before a copy replaces it, and a deletion does not take it (the
// file is copied back over instead, as a Synced record's changed side is).
Decision KeepUnknownVersions(Decision decision, const RecordView& record,
                             const std::optional<std::uint64_t>& workingTime,
                             const std::optional<std::uint64_t>& exchangeTime) {
    switch (decision.action) {
        case A::SyncWtoE:
            if (workingTime && exchangeTime && *exchangeTime != *workingTime && !IsKnownVersion(record, *exchangeTime))
                decision.backup = BackupFirst::Exchange;
            break;
        case A::SyncEtoW:
            if (workingTime && exchangeTime && *workingTime != *exchangeTime && !IsKnownVersion(record, *workingTime))
                decision.backup = BackupFirst::Working;
            break;
        case A::RemoveFromE:
            if (exchangeTime && !IsKnownVersion(record, *exchangeTime)) decision.action = A::SyncEtoW;
            break;
        case A::RemoveFromW:
            if (workingTime && !IsKnownVersion(record, *workingTime)) decision.action = A::SyncWtoE;
            break;
        default:
            break;
    }
    return decision;
}

// The version both sides last held, as far as the record tells: a failed record kept in memory
// knows it apart from the version that failed; one read back from a saved list holds it as its time.
std::uint64_t AgreedOrRecorded(const RecordView& record) { return record.agreedTime.value_or(record.lastWriteTime); }

// A failed copy whose source side holds another version than the one that failed: that new version
// is taken up by any scan that sees it, not left for the next whole scan.
bool NewVersionOfFailedFile(const RecordView& record, const std::optional<std::uint64_t>& workingTime,
                            const std::optional<std::uint64_t>& exchangeTime) {
    if (record.state == kDecryptFailed) return exchangeTime && *exchangeTime != record.lastWriteTime;
    if (record.state == kEncryptFailed) return workingTime && *workingTime != record.lastWriteTime;
    return false;
}

// A failed copy whose destination side changed as well (the file was edited here while the other
// computers' versions could not be opened, or arrived while this one could not be sent): both sides
// hold versions the other never had, a conflict like any other, where the newer keeps the name.
bool FailedCopyMetAnEdit(const RecordView& record, const std::optional<std::uint64_t>& workingTime,
                         const std::optional<std::uint64_t>& exchangeTime) {
    if (!workingTime || !exchangeTime || *workingTime == *exchangeTime) return false;
    if (record.state == kDecryptFailed) return *workingTime != AgreedOrRecorded(record);
    if (record.state == kEncryptFailed) return *exchangeTime != AgreedOrRecorded(record);
    return false;
}

}  // namespace

bool ModeAdmitsState(ScanMode mode, int state) {
    if (state == kUnknown) return false;
    switch (mode) {
        case ScanOnChange:
            return state == kSynced;
        case ScanDirtyRetry:
            return state != kEncryptFailed && state != kDecryptFailed;
        case ScanFull:
        case ScanNewPassword:
            return true;
    }
    return false;
}

Decision DecideFile(const std::optional<RecordView>& record, const std::optional<std::uint64_t>& workingTime,
                    const std::optional<std::uint64_t>& exchangeTime, ScanMode mode) {
    if (!record) {
        // A file without a record: one side alone is copied, equal sides are recorded,
        // differing sides are a conflict.
        if (workingTime && !exchangeTime) return Act(A::SyncWtoE);
        if (!workingTime && exchangeTime) return Act(A::SyncEtoW);
        if (!workingTime && !exchangeTime) return Act(A::Nothing);
        return Act(*workingTime == *exchangeTime ? A::RecordSynced : A::SyncBothUpdated);
    }
    // Both sides hold the recorded version: nothing is pending or failed any more, whatever the
    // state says (a pending state kept past its task would later copy an older version over a
    // newer one). A password change still encrypts agreeing files again.
    if (mode != ScanNewPassword && record->state != kSynced && workingTime && exchangeTime &&
        *workingTime == record->lastWriteTime && *exchangeTime == record->lastWriteTime)
        return Act(A::RecordSynced);
    // A pending record that this scan leaves to its task keeps the share unfinished: a later scan
    // must see it settled before the list is saved.
    if (!ModeAdmitsState(mode, record->state) && !NewVersionOfFailedFile(*record, workingTime, exchangeTime))
        return Decision{A::Skip, record->state == kEncryptPending || record->state == kDecryptPending};
    if (FailedCopyMetAnEdit(*record, workingTime, exchangeTime)) return Act(A::SyncBothUpdated);

    return KeepUnknownVersions(DecideByTable(*record, workingTime, exchangeTime, mode), *record, workingTime,
                               exchangeTime);
}

namespace {

Decision DecideByTable(const RecordView& record, const std::optional<std::uint64_t>& workingTime,
                       const std::optional<std::uint64_t>& exchangeTime, ScanMode mode) {
    const std::uint64_t recorded = record.lastWriteTime;
    const int state = record.state;
    if (!workingTime && !exchangeTime) return Act(A::DropRecord);
    if (!workingTime) {
        return Act(ForState(*exchangeTime == recorded ? kExchangeOnlyUnchanged : kExchangeOnlyChanged, state));
    }
    if (!exchangeTime) {
        return Act(ForState(*workingTime == recorded ? kWorkingOnlyUnchanged : kWorkingOnlyChanged, state));
    }
    const bool workingSame = *workingTime == recorded;
    const bool exchangeSame = *exchangeTime == recorded;
    if (workingSame && exchangeSame) return Act(mode == ScanNewPassword ? A::SyncWtoE : A::Nothing);
    if (!workingSame && exchangeSame) return Act(ForState(kWorkingChanged, state));
    if (workingSame && !exchangeSame) return Act(ForState(kExchangeChanged, state));
    if (*workingTime == *exchangeTime) return Act(A::RecordSynced);
    return Act(ForState(kBothChangedDiffering, state));
}

}  // namespace

const char* ReconcileActionName(ReconcileAction action) {
    switch (action) {
        case A::Nothing:
            return "Nothing";
        case A::DropRecord:
            return "DropRecord";
        case A::RecordSynced:
            return "RecordSynced";
        case A::SyncWtoE:
            return "SyncWtoE";
        case A::SyncEtoW:
            return "SyncEtoW";
        case A::SyncBothUpdated:
            return "SyncBothUpdated";
        case A::RemoveFromE:
            return "RemoveFromE";
        case A::RemoveFromW:
            return "RemoveFromW";
        case A::Skip:
            return "Skip";
        case A::UnhandledState:
            return "UnhandledState";
    }
    return "?";
}

}  // namespace quorvane
