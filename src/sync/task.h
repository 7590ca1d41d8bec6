#pragma once
// Background work: every reconciliation, encryption or decryption is a CTask handed to the
// task runner (task_runner.h), which runs each task on a thread of its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/interrupted.h"
#include "sync/task_thread.h"

namespace quorvane {

// Priority value meaning "the share decides" (or, for the thread, "keep the priority it has").
inline constexpr int kPriorityFromShare = -1000;

// A task's identity: the CRC-32 of the identity text's UTF-16LE code units, without a
// terminator. Tasks with equal identities are similar: the queue keeps one of them and a
// newer one replaces a running one.
std::uint32_t TaskIdentity(std::string_view identityText);

class CTask : public IInterrupted {
  public:
    // The run flag starts set; `startDelayMs` is how long the task's thread waits before the work.
    CTask(int shareId, int priority, std::uint32_t startDelayMs);
    ~CTask() override;
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // Does the work: 0 when it ran to its end, 1 when it found its run flag cleared.
    virtual int ProcessTask() = 0;
    virtual std::uint32_t GetTaskId() const = 0;
    // A fixed name of the kind's thread, for diagnostics only; none by default.
    virtual const char* GetThreadName() const { return nullptr; }
    // The priority of the task's thread (-2 lowest, -1 below normal, 0 normal), or
    // kPriorityFromShare to keep the priority the thread was created with.
    virtual int GetPriority() const = 0;

    // True for a task that a change noticed meanwhile may replace while it still waits out its
    // start delay (a backed-off retry: the change asks for the same work sooner).
    virtual bool GivesWayToChanges() const { return false; }
    // A similar task (the same identity) that this one stands for from now on: one submitted while
    // this one still waits in the queue, or one that this one replaces in the pool. This one takes
    // over what of the other's work it would otherwise lose (a scan: the more thorough mode). Called
    // before this task starts.
    virtual void TakeOver(const CTask& similar) { (void)similar; }
    // True while the task's thread waits out the start delay.
    bool IsWaitingToStart() const { return m_waitingToStart.load(std::memory_order_acquire); }

    // True exactly when the run flag is cleared.
    bool IsInterrupted() const override { return !m_run.load(std::memory_order_acquire); }

    // Clears the run flag; the task notices it at its next poll, and a start delay ends at once.
    void Stop();
    bool IsRunFlagSet() const { return m_run.load(std::memory_order_acquire); }
    // Set by the task's thread when it is done, whether the work ran or not.
    bool IsFinished() const { return m_finished.load(std::memory_order_acquire); }

    int GetShareId() const { return m_shareId; }
    int GetOwnPriority() const { return m_priority; }
    std::uint32_t GetStartDelay() const { return m_startDelayMs.load(std::memory_order_relaxed); }
    // Takes effect when set before the task's thread starts waiting (normally before submitting).
    void SetStartDelay(std::uint32_t milliseconds) { m_startDelayMs.store(milliseconds, std::memory_order_relaxed); }

    // The result of the task's thread: 3 when the work never ran, else ProcessTask's value.
    // Meaningful once IsFinished().
    int GetResult() const { return m_result.load(std::memory_order_acquire); }

  protected:
    int m_priority;

  private:
    friend class CTasksPool;
    friend class TaskRunner;

    // Waits out the start delay, or less when the run flag is cleared meanwhile: the thread
    // sleeps until one or the other, without waking up on its own in between.
    void WaitOutStartDelay(std::chrono::milliseconds delay);

    // The task's thread, started by the runner under the pool lock and joined by whoever
    // retires or stops the task (always under the pool lock or after taking it out of the pool).
    TaskThread m_thread;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_waitingToStart{false};
    std::atomic<std::uint32_t> m_startDelayMs;
    int m_shareId;
    std::atomic<bool> m_run{true};
    std::atomic<int> m_result{3};
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
};

// The share priority lookup used by CSyncFileObjTask: given a share id, the share's
// synchronisation priority, or nullopt when there is no such share. The pair service
// installs it; without one (or with an empty function) no share is known.
using SharePriorityLookup = std::function<std::optional<int>(int shareId)>;
void SetSharePriorityLookup(SharePriorityLookup lookup);

// The base of the single-file tasks (encryption, decryption).
class CSyncFileObjTask : public CTask {
  public:
    // `fileName` is the file's path relative to the share's working folder (may be empty).
    CSyncFileObjTask(int shareId, std::string fileName, std::uint32_t identity, int priority = kPriorityFromShare,
                     std::uint32_t startDelayMs = 0);

    const std::string& GetFileName() const { return m_fileName; }
    std::uint32_t GetTaskId() const override { return m_identity; }
    // The task's own priority unless it is kPriorityFromShare; then the share's
    // synchronisation priority if the share exists, else kPriorityFromShare.
    int GetPriority() const override;

  protected:
    std::string m_fileName;
    std::uint32_t m_identity;
};

}  // namespace quorvane
