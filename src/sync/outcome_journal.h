#pragma once
// The versions that both folders of a share came to hold since its list of versions was last
// written, appended one by one as file tasks finish: a run that is killed before the next save of
// the list does not forget them, and the next run does not take its own copies for changes made
// elsewhere (a needless backup, a deletion undone).
//
// A journal continues one particular list file, whose identity its header holds, and was written
// during one boot of the machine. Entries are appended without a flush: after a reboot the share's
// folders may have lost what was written since their last flush, so the journal is not trusted
// then, and the list alone (saved only after such a flush) says what was agreed.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "sync/file_info.h"

namespace quorvane {

// Where a copy is about to be placed: the side and path below its root, and the file (device and
// inode) that is about to be renamed there.
struct JournalPlacement {
    bool exchangeSide = false;
    std::string relative;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// One entry: a version both folders hold, or (with a placement) one a copy is about to make them
// hold, which counts only when the file placed is found at its place.
struct JournalEntry {
    CFileInfo info;
    std::optional<JournalPlacement> placement;
};

class OutcomeJournal {
  public:
    // What tells one list file from another: a list is replaced by a rename, so every save gives
    // a new file. All zero for a list that does not exist.
    struct ListIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t modifiedNs = 0;
        std::uint64_t size = 0;
        bool operator==(const ListIdentity&) const = default;
    };
    // The identity of the file at `listPath`; all zero when there is none, nullopt when it cannot
    // be looked at.
    static std::optional<ListIdentity> IdentityOf(const std::string& listPath);
    // The journal of the list at `listPath` ("N.list" -> "N.journal").
    static std::string PathFor(const std::string& listPath);
    // The machine's boot identity; empty when unknown (no journal is then trusted or written).
    static std::string CurrentBoot();

    // The entries at `journalPath` that continue the list `list` in this boot, in order; none when
    // the journal is missing, damaged from its start, of another boot or of another list. Reading
    // stops at the first damaged entry (the end of a write cut short by a kill). A journal of the
    // list before `list` continues `list` too when it notes that `list` replaces its own (a run
    // ended between the rename of a new list and the restart of its journal): then all its entries
    // count, those the new list holds already as well (replayed in order, they end as it says).
    static std::vector<JournalEntry> ReadEntries(const std::string& journalPath, const ListIdentity& list);

    explicit OutcomeJournal(std::string journalPath);
    ~OutcomeJournal();
    OutcomeJournal(const OutcomeJournal&) = delete;
    OutcomeJournal& operator=(const OutcomeJournal&) = delete;

    // Writes the journal anew after the list `list`, holding `entries`, and appends to it from then
    // on. False when it cannot be written: the file stays as it was and nothing is appended.
    bool Restart(const ListIdentity& list, const std::vector<JournalEntry>& entries);
    // Appends one entry; false when the journal is not open or the write failed (the entry is then
    // only in the list in memory, as it was before there was a journal).
    bool Append(const JournalEntry& entry);
    // Notes that the list `next`, written in full, is about to replace the one this journal
    // continues: until the journal is restarted after it, this journal continues `next` as well.
    bool NoteReplacedBy(const ListIdentity& next);
    // Stops appending and removes the journal file.
    void Remove();

  private:
    static std::string EncodeEntry(const JournalEntry& entry);
    static std::string Frame(const std::string& record);
    bool AppendBytes(const std::string& bytes);

    std::string m_path;
    platform::UniqueFd m_fd;
    std::mutex m_mutex;
};

}  // namespace quorvane
