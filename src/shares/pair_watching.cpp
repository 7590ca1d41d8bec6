// Placeholder for the watcher of a pair until the folder watcher is built: a pair is never watched
// (and so is rescanned periodically), and there is nothing to stop.
#include "shares/pair.h"

namespace quorvane {

class PairWatcher {};

void PairWatcherDeleter::operator()(PairWatcher* watcher) const { delete watcher; }

void Pair::StartWatching() { m_watchable = false; }

void Pair::StopChangeWathcing() { m_watcher.reset(); }

}  // namespace quorvane
