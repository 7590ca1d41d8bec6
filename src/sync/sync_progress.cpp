/*
 * Keeps two process-wide lists, the open progress watches and the open activity callbacks, each
 * behind its own mutex and with an atomic flag that lets a note return before it locks. Watches
 * enter a list when built and leave it when destroyed. A queued copy gets a number, and its later
 * start and end reach just the watches that were open when it was queued. Activity events are not
 * stored: they go straight to the callbacks.
 */
#include "sync/sync_progress.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace quorvane {
namespace {

std::mutex& ProgressMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<SyncProgress*>& OpenProgress() {
    static std::vector<SyncProgress*> watches;
    return watches;
}

std::atomic<bool> g_progressWatched{false};
// Tickets are numbered from 1 in the order copies are queued; 0 is "nobody watched".
std::uint64_t g_nextTicket = 1;

std::mutex& ActivityMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<SyncActivityWatch::Callback*>& OpenActivityWatches() {
    static std::vector<SyncActivityWatch::Callback*> watches;
    return watches;
}

std::atomic<bool> g_activityWatched{false};

}  // namespace

SyncProgress::SyncProgress() {
    const std::lock_guard<std::mutex> lock(ProgressMutex());
    // The next number to be given out: with g_nextTicket at 5, a copy holding ticket 4 is passed
    // over for this watch in ForEachCounting, and ticket 5 counts.
    m_firstTicket = g_nextTicket;
    OpenProgress().push_back(this);
    g_progressWatched = true;
}

SyncProgress::~SyncProgress() {
    const std::lock_guard<std::mutex> lock(ProgressMutex());
    auto& watches = OpenProgress();
    watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
    g_progressWatched = !watches.empty();
}

SyncProgressState SyncProgress::State() const {
    const std::lock_guard<std::mutex> lock(ProgressMutex());
    return m_state;
}

template <typename Change>
void SyncProgress::ForEachCounting(std::uint64_t ticket, const Change& change) {
    if (ticket == 0 || !g_progressWatched) return;
    const std::lock_guard<std::mutex> lock(ProgressMutex());
    for (SyncProgress* watch : OpenProgress()) {
        if (ticket >= watch->m_firstTicket) change(watch->m_state);
    }
}

std::uint64_t SyncProgress::NoteQueued(std::uint64_t bytes) {
    if (!g_progressWatched) return 0;
    const std::lock_guard<std::mutex> lock(ProgressMutex());
    // Asked again under the lock, since the last watch may have closed after the flag was read.
    if (OpenProgress().empty()) return 0;
    for (SyncProgress* watch : OpenProgress()) {
        ++watch->m_state.filesKnown;
        watch->m_state.bytesKnown += bytes;
    }
    // Taken under the lock that the constructor holds too, so a new watch either counted this copy
    // above or starts at a higher ticket.
    return g_nextTicket++;
}

void SyncProgress::NoteStarted(std::uint64_t ticket, std::string_view relativePath) {
    ForEachCounting(ticket, [relativePath](SyncProgressState& state) { state.current.assign(relativePath); });
}

void SyncProgress::NoteFinished(std::uint64_t ticket, std::uint64_t bytes) {
    ForEachCounting(ticket, [bytes](SyncProgressState& state) {
        ++state.filesDone;
        state.bytesDone += bytes;
    });
}

void SyncProgress::NoteDropped(std::uint64_t ticket, std::uint64_t bytes) {
    ForEachCounting(ticket, [bytes](SyncProgressState& state) {
        if (state.filesKnown > 0) --state.filesKnown;
        // The count is unsigned, so the subtraction is capped: dropping 10 bytes with 4 known
        // leaves 0 instead of wrapping round.
        state.bytesKnown -= std::min(bytes, state.bytesKnown);
    });
}

SyncActivityWatch::SyncActivityWatch(Callback onEvent) : m_onEvent(std::move(onEvent)) {
    const std::lock_guard<std::mutex> lock(ActivityMutex());
    // The list holds the address of the member, which stays put because a watch can be neither
    // copied nor assigned.
    OpenActivityWatches().push_back(&m_onEvent);
    g_activityWatched = true;
}

SyncActivityWatch::~SyncActivityWatch() {
    const std::lock_guard<std::mutex> lock(ActivityMutex());
    auto& watches = OpenActivityWatches();
    watches.erase(std::remove(watches.begin(), watches.end(), &m_onEvent), watches.end());
    g_activityWatched = !watches.empty();
}

void SyncActivityWatch::Note(SyncActivity what, std::string_view shareName, std::string_view name) {
    if (!g_activityWatched) return;
    const SyncActivityEvent event{what, std::string(shareName), std::string(name)};
    // Held while the callbacks run, so that a watch is never called after its end.
    const std::lock_guard<std::mutex> lock(ActivityMutex());
    // The mutex is not recursive, so a callback must not open or close an activity watch either.
    for (const auto* callback : OpenActivityWatches()) (*callback)(event);
}

}  // namespace quorvane
