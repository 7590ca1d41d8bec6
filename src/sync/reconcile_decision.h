#pragma once
// The reconciliation's decisions: one pure function from what is known about one file
// (its record, its working entry, its exchange entry) and the scan mode to an action.
#include <cstdint>
#include <optional>

namespace quorvane {

enum ScanMode : int { ScanOnChange = 0, ScanDirtyRetry = 1, ScanFull = 2, ScanNewPassword = 3 };

enum class ReconcileAction {
    Nothing,          // the file is as recorded
    DropRecord,       // the file is gone on both sides
    RecordSynced,     // both sides agree on a new version: record it as synced
    SyncWtoE,         // encrypt the working file into the exchange folder
    SyncEtoW,         // decrypt the exchange file into the working folder
    SyncBothUpdated,  // both changed: back up the older, copy the newer over it
    RemoveFromE,      // carry a deletion over to the exchange folder
    RemoveFromW,      // carry a deletion over to the working folder
    Skip,             // the mode does not take this record up
    UnhandledState,   // a record state the table does not know
};

struct RecordView {
    int state = 0;  // a FileState value
    std::uint64_t lastWriteTime = 0;
    // For a pending or failed record: the version both sides held before (none when they never
    // agreed on one). A Synced record's own time is that version.
    std::optional<std::uint64_t> agreedTime;
};

// Which side's file is kept as a dated backup before the action replaces it.
enum class BackupFirst { None, Working, Exchange };

struct Decision {
    ReconcileAction action = ReconcileAction::Nothing;
    bool makesDirty = false;  // a skipped pending copy keeps the share dirty
    BackupFirst backup = BackupFirst::None;
};

// Whether a scan in `mode` takes up a record in `state`.
bool ModeAdmitsState(ScanMode mode, int state);

// `record` absent: a file without a record (the working entry, else the exchange entry, must exist).
Decision DecideFile(const std::optional<RecordView>& record, const std::optional<std::uint64_t>& workingTime,
                    const std::optional<std::uint64_t>& exchangeTime, ScanMode mode);

const char* ReconcileActionName(ReconcileAction action);

}  // namespace quorvane
