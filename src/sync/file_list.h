#pragma once
// A share's file list (the records of what both folders looked like when they last agreed, saved as
// "<id>.list" in the application data folder), and the same container used as a folder listing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/interrupted.h"
#include "sync/file_info.h"
#include "sync/outcome_journal.h"
#include "sync/scan_scope.h"

namespace quorvane {

// What a folder walk could and could not see. A scan must not take a record for deleted when its
// file may lie in a part of the tree that was not read.
struct FolderWalkReport {
    // Every folder was read to its end and the walk was not interrupted.
    bool complete = true;
    bool interrupted = false;
    // Relative paths ("" for the root itself) of folders that could not be read, and of entries that
    // could not be examined, sorted. Nothing at or below these paths was listed.
    std::vector<std::string> unreadablePaths;
    // Relative paths (raw bytes) of entries whose names are not valid UTF-8: left out of the listing.
    std::vector<std::string> invalidNames;
    // Relative paths of the folders the walk entered (the root not included), parents before their
    // contents; and of the symbolic links it met (never followed), in walk order.
    std::vector<std::string> folders;
    std::vector<std::string> links;
    // Relative paths of entries named like an encrypted file ("*.encrypted") that are no regular
    // file: folders (entered or not, as any folder), devices, pipes and sockets; in walk order.
    std::vector<std::string> nonFilesAtEncryptedNames;

    // True when `name` is one of the unreadable paths or lies below one of them. Costs a look-up per
    // level of `name`, whatever the number of unreadable paths.
    bool IsUnderUnreadablePath(std::string_view name) const;
};

class CFilesList {
  public:
    CFilesList();
    ~CFilesList();
    CFilesList(const CFilesList&) = delete;
    CFilesList& operator=(const CFilesList&) = delete;

    // Path of the list file of share `id`: the application data folder, "/", id, ".list".
    static std::optional<std::string> GetListFilePath(int id);

    std::size_t GetCount() const;
    bool IsEmpty() const { return GetCount() == 0; }
    // True when the list differs from what was last loaded from or saved to its file.
    bool IsChanged() const;

    // Copies of the records in list order, taken under the lock: a safe way to walk a list that other
    // threads change at the same time (the next record is never lost when the current one is removed).
    std::vector<CFileInfo> GetRecords() const;
    // Copies of the records whose files lie in `scope`, in list order.
    std::vector<CFileInfo> GetRecordsIn(const ScanScope& scope) const;
    // Calls `visit` for every record in list order under the lock; `visit` must not call this list.
    void ForEach(const std::function<void(const CFileInfo&)>& visit) const;

    // The first record in list order whose name matches `name` by IsSameFileName, or none. Without
    // `remove` the result is a copy (the record stays); with `remove` the record itself is unlinked and
    // handed over. Does not change the changed flag.
    std::unique_ptr<CFileInfo> FindFileInfo(std::string_view name, bool remove = false);
    // The matching record is given the entry's time, size and `state` (its name stays); without one, a
    // new record is appended. Sets the changed flag.
    void UpdateFileInfo(const CFileInfo& entry, FileState state);
    // Sets the state of the matching record; false (and nothing changed) when there is none.
    bool SetFileState(std::string_view name, FileState state);
    // The same, and the record's last-write time becomes `lastWriteTime`.
    bool SetFileState(std::string_view name, FileState state, std::uint64_t lastWriteTime);
    // A copy between the folders finished: the matching record becomes Synced at `lastWriteTime`
    // (the version both folders now hold), and the journal keeps it until the list is saved, so a
    // run killed before then does not forget it. False when there is no such record.
    bool RecordAgreedVersion(std::string_view name, std::uint64_t lastWriteTime);
    // The version both folders last held of the matching record's file: a Synced record's own
    // time, else the time it had before it became pending or failed; none when there is no
    // record or its file was never agreed on.
    std::optional<std::uint64_t> AgreedTime(std::string_view name) const;
    // A dated backup was made of the version `lastWriteTime` that the matching pending record's
    // copy is to replace: that version now stands as the agreed one, so a scan that meets it
    // before the copy ends lets the copy replace it without a second backup, and a list saved
    // meanwhile names it, and so does the journal until then (a run killed before the copy ends
    // starts from it). False (nothing changed) when there is no such record or its copy already
    // ended.
    bool NoteBackedUpVersion(std::string_view name, std::uint64_t lastWriteTime, std::uint64_t size);
    // A copy of the matching record's file is about to be renamed into its place with
    // `lastWriteTime`: the journal keeps that, so that a run killed before the outcome is recorded
    // still counts the copy as made when the placed file is found there later.
    void NotePlacing(std::string_view name, std::uint64_t lastWriteTime, JournalPlacement placement);
    // Whether the file a copy placed is still at its place (the share's roots know where).
    using PlacementCheck = std::function<bool(const JournalPlacement&)>;
    // A copy of the matching record's file found its destination taken by the file `device`,
    // `inode` with `lastWriteTime`, and leaves the file to the next scan: the record goes, so that
    // the next scan meets both versions as new, unless that file is a copy this program placed
    // meanwhile (noted as about to be placed, or the version agreed on), whose record it is. True
    // when the record was dropped.
    bool DropRecordUnlessPlacedCopy(std::string_view name, std::uint64_t device, std::uint64_t inode,
                                    std::uint64_t lastWriteTime);
    // Unlinks and deletes the matching record; false when there is none (changed flag untouched).
    bool RemoveFileInfo(std::string_view name);
    // Appends a record as it is (sets the changed flag).
    void AddFileInfo(CFileInfo info);
    // Deletes every record; sets the changed flag.
    void DeleteAll();

    // Appends one record with state Unknown for every regular file below `root` (depth first, in the
    // order the file system returns the entries). Skips the ignored names, the engine's temporary
    // files, symbolic links (never followed) and names that are not valid UTF-8. A folder that cannot
    // be read does not end the walk. True only when the walk was complete; `report` (and
    // LastWalkReport) tell what was left out. Sets the changed flag.
    bool ReadFolderTree(const std::string& root, const IInterrupted* interrupter, FolderWalkReport* report = nullptr);
    // The same walk without a list: the entries in walk order (state Unknown), and in `report`
    // what was left out. For callers that keep a listing of their own.
    static std::vector<CFileInfo> WalkFolderTree(const std::string& root, const IInterrupted* interrupter,
                                                 FolderWalkReport& report);
    // The walk of the folders of `scope` only: each of its deep folders with everything below it,
    // each of its shallow folders without its subfolders (which are neither listed nor entered;
    // `report.folders` names the deep folders and what lies below them). Each folder holds what
    // the whole walk lists there: a folder of the scope that is missing, that is reached through a
    // link (reported as a link) or that lies in a folder the whole walk leaves out holds no files.
    static std::vector<CFileInfo> WalkFolderTree(const std::string& root, const IInterrupted* interrupter,
                                                 FolderWalkReport& report, const ScanScope& scope);
    FolderWalkReport LastWalkReport() const;

    // Writes the list to its file when it changed (atomically: the previous file survives a failure).
    // A pending record is written as the version both folders held before its copy began (or not
    // at all when there is none): a list read back never holds a copy that may not have happened.
    // Refused (false) while the last load failed.
    // `beforeWrite`, when given, runs once the records to write are taken and before the file is
    // written; its false fails the save (the scan flushes the share's folders there, so that the
    // list never names a version that the folders could still lose).
    [[nodiscard]] bool SaveList(int id, const std::function<bool()>& beforeWrite = {});
    // Replaces the records with those of the list file, and then with the versions its journal
    // holds (copies finished after the list was saved); any failure leaves an empty list. A file
    // that is not there is an empty list; one that is there but cannot be read or parsed (or a load
    // that was interrupted) marks the load failed: the empty list then stands for nothing, and
    // SaveList refuses to write over the file until a later load succeeds.
    [[nodiscard]] bool LoadList(int id, const IInterrupted* interrupter, const PlacementCheck& placed = {});
    // The last save of the list was refused or failed.
    bool LastSaveFailed() const;
    // The last load found a file it could not read or parse (or was interrupted).
    bool LoadFailed() const;
    // Why, in a few words ("Permission denied", "damaged"); empty after a good load.
    std::string LoadProblem() const;

    // The bytes of a list file for `records`, and the records of a list file's bytes (false for any
    // structural fault, logged with `path` as LoadList logs it). Exposed for tests and tools.
    static std::string SerializeRecords(const std::vector<CFileInfo>& records);
    [[nodiscard]] static bool ParseRecords(std::string_view bytes, const std::string& path,
                                           const IInterrupted* interrupter, std::vector<CFileInfo>& records);

  private:
    struct Node;
    struct Chain {
        Node* head = nullptr;
        Node* tail = nullptr;
    };
    struct ChainLinks {
        Node* prev = nullptr;
        Node* next = nullptr;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, Chain, Hash, std::equal_to<>>;

    struct AgreedVersion {
        std::uint64_t lastWriteTime = 0;
        std::uint64_t size = 0;
    };

    bool WriteListFile(int id, const std::function<bool()>& beforeWrite);
    Node* FindLocked(std::string_view name) const;
    // Keeps the version a record stood for before it turns from Synced to another state.
    static void NoteStateChangeLocked(Node* node, FileState next);
    static void AppendAgreedRecord(std::string& out, const Node& node);
    void RestartJournal(const std::string& listPath, bool listReplaced);
    void ReplayJournal(const std::string& listPath, const PlacementCheck& placed);
    void AppendLocked(CFileInfo info);
    static void LinkAtTail(Chain& chain, Node* node, ChainLinks Node::*links);
    static void UnlinkFrom(Index& index, std::string_view key, Node* node, ChainLinks Node::*links);
    void UnlinkLocked(Node* node);
    void DeleteAllLocked();
    void MarkChangedLocked();

    mutable std::mutex m_lock;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    std::size_t m_count = 0;
    std::uint64_t m_nextSeq = 0;
    // Records by the name cut at its first ".encrypted", and by the exact name; both chains in list
    // order, so the first match of the name rule is found without walking the list.
    Index m_byKey;
    Index m_byName;
    // Records by the folder part of their name, in list order: a scan of some folders finds their
    // records without walking the list.
    Index m_byFolder;
    bool m_changed = false;
    bool m_loadFailed = false;
    std::string m_loadProblem;
    // Counts changes, so that a save only clears the changed flag when nothing changed meanwhile.
    std::uint64_t m_generation = 0;
    std::size_t m_lastSavedBytes = 0;  // the size of the last list written, to reserve its room
    bool m_lastSaveFailed = false;
    FolderWalkReport m_lastWalk;
    // Serialises saves of this list: the newest content is the last one renamed into place.
    std::mutex m_saveMutex;
    // Order: m_saveMutex, m_journalMutex, m_lock. The journal exists once the list was loaded or
    // saved; `m_savingSince` collects outcomes recorded while a save is under way.
    std::mutex m_journalMutex;
    std::unique_ptr<OutcomeJournal> m_journal;
    std::optional<std::vector<JournalEntry>> m_savingSince;
    // Copies noted as about to be placed whose outcome is not recorded yet, by file name in the
    // order noted: a save hands them on to the journal that follows the new list, so that a run
    // ended after the rename and before the outcome still counts the copy, however many saves
    // its copy outlasted.
    std::unordered_map<std::string, std::vector<JournalEntry>> m_unsettledPlacements;
};

}  // namespace quorvane
