// A pair's watcher operations: each StartWatching gets a watcher of its own, so a stop followed
// at once by a start never leaves two watchers acting on one run flag.
#include <atomic>

#include "core/log.h"
#include "shares/folder_watcher.h"
#include "shares/pair.h"

namespace quorvane {

void PairWatcherDeleter::operator()(PairWatcher* watcher) const { delete watcher; }

namespace {
std::atomic<bool> g_watchingEnabled{true};
}  // namespace

void PairWatcher::SetWatchingEnabled(bool enabled) { g_watchingEnabled.store(enabled); }
bool PairWatcher::IsWatchingEnabled() { return g_watchingEnabled.load(); }

void Pair::StartWatching() {
    if (m_watcher || !PairWatcher::IsWatchingEnabled()) return;
    std::weak_ptr<Pair> self = weak_from_this();
    if (self.expired()) {
        // Only pairs owned by the list (through shared_ptr) can be watched safely.
        m_watchable = false;
        return;
    }
    m_keepWatching = true;
    // What changed while nothing watched is not known: the next scan for a change reads everything.
    AddToScanScope(ScanScope::Everything());
    m_watcher.reset(new PairWatcher(std::move(self), m_id, m_workingFolder, m_exchangeFolder));
}

void Pair::StopChangeWathcing() {
    if (!m_watcher) return;
    m_keepWatching = false;
    m_watcher->Stop(PairWatcher::kStopWait);
    m_watcher.reset();
}

}  // namespace quorvane
