/*
 * Adds each noted encryption, decryption, deletion or backup to the counts of the tallies open at
 * that moment. A tally enters the shared list when built and leaves it when destroyed. The atomic
 * flag spares a note the lock while the list is empty.
 */
#include "sync/sync_tally.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quorvane {
namespace {

// One lock for the list of open tallies and their counts: a note per file copied or deleted is
// rare next to the file work itself.
std::mutex& TallyMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<SyncTally*>& OpenTallies() {
    static std::vector<SyncTally*> tallies;
    return tallies;
}

std::atomic<bool> g_anyOpen{false};

}  // namespace

SyncTally::SyncTally() {
    const std::lock_guard<std::mutex> lock(TallyMutex());
    OpenTallies().push_back(this);
    g_anyOpen = true;
}

SyncTally::~SyncTally() {
    const std::lock_guard<std::mutex> lock(TallyMutex());
    auto& tallies = OpenTallies();
    tallies.erase(std::remove(tallies.begin(), tallies.end(), this), tallies.end());
    g_anyOpen = !tallies.empty();
}

SyncCounts SyncTally::Counts() const {
    // The copy is made under the lock, as a note on another thread may be growing the list of
    // backups.
    const std::lock_guard<std::mutex> lock(TallyMutex());
    return m_counts;
}

template <typename Change>
void SyncTally::ForEachOpen(const Change& change) {
    if (!g_anyOpen) return;
    // The destructor needs this lock too, so no listed tally can go away while the loop changes
    // its counts.
    const std::lock_guard<std::mutex> lock(TallyMutex());
    for (SyncTally* tally : OpenTallies()) change(tally->m_counts);
}

void SyncTally::NoteEncrypted() {
    ForEachOpen([](SyncCounts& counts) { ++counts.encrypted; });
}

void SyncTally::NoteDecrypted() {
    ForEachOpen([](SyncCounts& counts) { ++counts.decrypted; });
}

void SyncTally::NoteDeleted(bool inExchange) {
    ForEachOpen(
        [inExchange](SyncCounts& counts) { ++(inExchange ? counts.deletedInExchange : counts.deletedInWorking); });
}

void SyncTally::NoteBackup(const std::string& path) {
    ForEachOpen([&path](SyncCounts& counts) { counts.backups.push_back(path); });
}

}  // namespace quorvane
