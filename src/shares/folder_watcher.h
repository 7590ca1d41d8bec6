#pragma once
// The change watcher of one pair: a thread that waits on change notifications of both folders
// (with their subtrees) and asks for a scan of the pair when something changed.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/folder_change_watch.h"
#include "sync/scan_scope.h"

namespace quorvane {

class Pair;

class PairWatcher {
  public:
    // Starts the watcher thread. The thread reaches the pair only through `pair` and never after
    // the pair is gone.
    PairWatcher(std::weak_ptr<Pair> pair, int pairId, std::string workingFolder, std::string exchangeFolder);
    // Stops the thread, waiting at most kStopWait for it.
    ~PairWatcher();
    PairWatcher(const PairWatcher&) = delete;
    PairWatcher& operator=(const PairWatcher&) = delete;

    // Asks the thread to end (it wakes at once) and waits up to `wait` for it. A thread that does
    // not end in time (it may be waiting for the pair service's lock, which the caller may hold)
    // ends on its own a little later without touching the pair.
    void Stop(std::chrono::milliseconds wait);

    static constexpr std::chrono::milliseconds kStopWait{1000};
    // The watcher's longest wait between two looks at its run flag (Stop wakes it at once: a
    // longer wait only spares an idle program wake-ups).
    static constexpr std::chrono::milliseconds kWaitStep{60000};

    // Waits until every watcher thread of the process has ended (the program calls it at exit,
    // outside every lock); false when some still run after `timeout`.
    static bool WaitForAllWatchers(std::chrono::milliseconds timeout);

    // Process-wide: false makes Pair::StartWatching start no watcher. The one-shot commands
    // scan every share themselves and end; a watcher would only walk the folders once more
    // and turn each file they write into a notification to read.
    static void SetWatchingEnabled(bool enabled);
    static bool IsWatchingEnabled();

    struct State;

  private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// The folders a change report names, as a scan reads them (the same relative folders on both
// sides of a share).
ScanScope ScopeOfChange(const platform::FolderChangeWatch::WaitResult& result);

// Reaction to one change notification: the pair is marked dirty and, unless some task of the
// pair waits or runs (a retry still in its back-off delay does not count), a scan in mode 0 is
// submitted.
void ProcessChangeEvent(Pair& pair);

}  // namespace quorvane
