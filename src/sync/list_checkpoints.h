#pragma once
// Saves the lists of versions of shares whose file tasks recorded outcomes: at most every few
// seconds while work goes on, after the share's folders were flushed as a clean scan does, and
// once more for every share when the engine stops. A power cut then costs at most the outcomes of
// the last few seconds, or of the last minutes for a large list (their copies are met again as
// changes); a kill costs none (the journal keeps them). A save never waits for a scan to find the
// share clean.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvane {

class ListCheckpoints {
  public:
    using Clock = std::chrono::steady_clock;
    // `save` saves one share's list; `interval` is the shortest time between two saves of a share.
    // A save that takes long spaces the next ones further apart (up to ten minutes), so that
    // saving a large list takes at most a thousandth of the time.
    ListCheckpoints(std::function<void(int shareId)> save, std::chrono::milliseconds interval);
    ~ListCheckpoints();
    ListCheckpoints(const ListCheckpoints&) = delete;
    ListCheckpoints& operator=(const ListCheckpoints&) = delete;

    // A file task of the share recorded an outcome.
    void Note(int shareId);
    // Ends the thread; the shares still owed a save are saved first.
    void Stop();

  private:
    void Loop();

    const std::function<void(int)> m_save;
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<int, Clock::time_point> m_owed;         // share -> when its save is due
    std::map<int, Clock::time_point> m_nextAllowed;  // share -> earliest next save
    std::thread m_thread;
};

// The engine's checkpoints (none in tests that run without an engine).
void InstallListCheckpoints(std::shared_ptr<ListCheckpoints> checkpoints);
std::shared_ptr<ListCheckpoints> CurrentListCheckpoints();
// Tells the installed checkpoints that a share's file task recorded an outcome.
void NoteListOutcome(int shareId);
class Pair;

// Flushes both folders of a share to disk before its list is saved, so that the list never names a
// version that a power cut could still take from them; false (logged) when one cannot be.
bool FlushShareFolders(const Pair& pair);
// Saves the share's list as a checkpoint: only when its list was loaded and changed, after both
// of its folders were flushed, and only while the share is still the service's.
void SaveShareListCheckpoint(int shareId);

}  // namespace quorvane
