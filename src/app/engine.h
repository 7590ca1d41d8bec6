#pragma once
// The synchronisation engine as one object: the pair service with its watchers, the task
// runner, and the mount-table watch, created in order and ended in the reverse order.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sync/task_runner.h"

namespace quorvane::platform {
class MountWatch;
}

namespace quorvane::app {

struct EngineOptions {
    // Start delay of scans (the watcher's debounce); the one-shot synchronisation uses 0.
    std::uint32_t scanStartDelayMs = 5000;
    TaskRunnerTimings runnerTimings;
    // Watch the mount table and check the shares' folders on every change.
    bool watchMounts = true;
    // Watch the shares' folders for changes (and rescan those that cannot be watched). The
    // one-shot commands scan by themselves and do without.
    bool watchFolders = true;
};

class Engine {
  public:
    explicit Engine(EngineOptions options = {});
    // Stops what still runs.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Loads the shares (starting their watchers) and starts the runner. False with `error` when
    // the application data folder cannot be used.
    [[nodiscard]] bool Start(std::string* error);
    // A full scan of every share.
    void SyncAllPairs();
    // True when no task waits or runs and no share is dirty.
    bool IsIdle();
    // Waits until IsIdle holds twice in a row, or `timeout` passes; false on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    // True when every share still unfinished shows an error and keeps failing the same way (its
    // retry scans made no progress, and only back off further), and no other share has work left.
    bool IsStuck();
    enum class WaitOutcome { Idle, Stuck, TimedOut, Interrupted };
    // Like WaitUntilIdle, and also ends once IsStuck holds twice in a row: waiting longer would
    // only watch the same failure come back. Both end at once when a stop signal was caught
    // (StopSignals), or once `stopRequested` (when given) returns true.
    WaitOutcome WaitUntilIdleOrStuck(std::chrono::milliseconds timeout,
                                     const std::function<bool()>& stopRequested = {});
    // Ends everything: mount watch, runner (stopping its tasks), pair service (saving what it
    // must and stopping the watchers); then waits for the last watcher thread.
    void Stop();

  private:
    WaitOutcome Wait(std::chrono::milliseconds timeout, bool endWhenStuck, const std::function<bool()>& stopRequested);

    EngineOptions m_options;
    std::unique_ptr<platform::MountWatch> m_mountWatch;
    bool m_started = false;
};

}  // namespace quorvane::app
