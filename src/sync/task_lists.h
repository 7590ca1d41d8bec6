#pragma once
// The task runner's two lists: the queue of waiting tasks and the pool of started ones.
// Each has its own lock; no code holds both locks at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sync/task.h"

namespace quorvane {

// What both lists share: the lock and a count of listed tasks per share, so that
// HasTaskForPair costs one look-up whatever the length of the list.
class CTaskListAbstract {
  public:
    CTaskListAbstract() = default;
    virtual ~CTaskListAbstract() = default;
    CTaskListAbstract(const CTaskListAbstract&) = delete;
    CTaskListAbstract& operator=(const CTaskListAbstract&) = delete;

    // True when any listed task (running or waiting, finished or not) belongs to the share.
    bool HasTaskForPair(int shareId) const;
    std::size_t Count() const;

  protected:
    // Guards the list's contents and the counts (the queue's "queue lock", the pool's lock).
    mutable std::mutex m_lock;
    std::size_t m_count = 0;

    void CountIn(const CTask& task);
    void CountOut(const CTask& task);

  private:
    std::unordered_map<int, std::size_t> m_shareCounts;
};

// Tasks waiting for a thread, in order of submission; at most one of each identity.
class CTasksQueue : public CTaskListAbstract {
  public:
    ~CTasksQueue() override;

    // Appends the task unless a similar one is already waiting (then the task is deleted,
    // whatever it differs in otherwise). After Close() every task is deleted. True when added.
    bool AddTask(std::unique_ptr<CTask> task);
    // Puts a task back at the head (after its thread could not be started). A similar task
    // that arrived meanwhile is newer and wins: then this one is deleted. True when added.
    bool ReturnTask(std::unique_ptr<CTask> task);
    // Removes and returns the head, or null when the queue is empty.
    std::unique_ptr<CTask> TakeNextTask();
    // The same for the runner's hand-over into the pool, where the task may wait for a free place:
    // it counts as waiting for HasSimilarTask until HandedOver.
    std::unique_ptr<CTask> HandOverNextTask();
    // The task last handed over is in the pool now, or back in the queue, or gone.
    void HandedOver();
    // True when a task of this identity is waiting, or on its way into the pool.
    bool HasSimilarTask(std::uint32_t identity) const;
    // Deletes every waiting task and refuses later additions.
    void Close();

  private:
    std::deque<std::unique_ptr<CTask>> m_tasks;
    std::unordered_map<std::uint32_t, CTask*> m_identities;  // identity -> the task of it that waits
    std::optional<std::uint32_t> m_handingOver;              // the identity of the task handed over
    bool m_closed = false;

    // With m_lock held: false when the identity already waits (the waiting task takes the new one
    // over) or the queue is closed.
    bool Admit(CTask& task);
    std::unique_ptr<CTask> Unlink(std::deque<std::unique_ptr<CTask>>::iterator it);
};

// Started tasks, running or finished but not yet retired. Owns them, joins their threads.
class CTasksPool : public CTaskListAbstract {
  public:
    // Starts the task's thread; may throw std::system_error when no thread can be made.
    using ThreadStarter = std::function<TaskThread(CTask& task)>;

    CTasksPool(std::size_t limit, std::chrono::milliseconds fullWaitStep);
    // Stops and joins every task still in the pool (see StopAll).
    ~CTasksPool() override;

    // Admits the task and starts its thread. First stops every unfinished similar task and
    // waits for its thread; then, while the pool is full, waits for the remover to retire a
    // task; then sets the tray icon busy, starts the thread and appends the task.
    // Returns null when the task was started, or the task itself when it was not: its
    // thread could not be created (the failure is logged) or the pool was shut down.
    [[nodiscard]] std::unique_ptr<CTask> AddRunningTask(std::unique_ptr<CTask> task, const ThreadStarter& start);

    // Retires every finished task (joins its thread and deletes it). `dirtyShares` are the
    // ids of the dirty shares; returned are those with no unfinished task in the pool. When
    // the pool is left empty, the tray icon shows the idle state.
    std::vector<int> RemoveFinishedTasks(std::vector<int> dirtyShares);

    // True when an unfinished task of the share is at work or will be without giving way: every
    // one but a task that gives way to changes and still waits out its start delay.
    bool HasBusyTaskForPair(int shareId) const;
    // True when an unfinished task of this identity is in the pool (in its start delay or at work).
    bool HasUnfinishedSimilarTask(std::uint32_t identity) const;

    // Wakes a waiting AddRunningTask and makes it and every later call refuse its task.
    void Shutdown();
    // Shuts down, clears the run flag of every unfinished task, waits for every thread,
    // deletes every task and sets the tray icon to the idle state.
    void StopAll();

  private:
    const std::size_t m_limit;
    const std::chrono::milliseconds m_fullWaitStep;
    std::vector<std::unique_ptr<CTask>> m_tasks;
    std::condition_variable m_retired;  // signalled when tasks leave the pool or on shutdown
    bool m_shutdown = false;
};

}  // namespace quorvane
