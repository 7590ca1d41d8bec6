#pragma once
// What the engine did to files while someone listened: a command that waits for a synchronisation
// opens a SyncTally for that time and reads the counts at the end. Several may listen at once (two
// commands answered by the running program); each counts everything done while it is open.
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane {

struct SyncCounts {
    std::size_t encrypted = 0;
    std::size_t decrypted = 0;
    std::size_t deletedInWorking = 0;
    std::size_t deletedInExchange = 0;
    std::vector<std::string> backups;  // full paths of the backup copies made
};

class SyncTally {
  public:
    SyncTally();
    ~SyncTally();
    SyncTally(const SyncTally&) = delete;
    SyncTally& operator=(const SyncTally&) = delete;

    SyncCounts Counts() const;

    // Called by the engine where the thing is done; cheap when nobody listens.
    static void NoteEncrypted();
    static void NoteDecrypted();
    static void NoteDeleted(bool inExchange);
    static void NoteBackup(const std::string& path);

  private:
    template <typename Change>
    static void ForEachOpen(const Change& change);

    SyncCounts m_counts;
};

}  // namespace quorvane
