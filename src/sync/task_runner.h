#pragma once
// The task runner: a queue of waiting tasks, a pool of started ones (at most 40), a runner
// thread that gives every task a thread of its own (one kept from an earlier task, or a new one), and a remover thread that retires finished tasks
// and asks for a retry scan of every share still dirty once its last task has ended.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sync/task.h"
#include "sync/task_lists.h"
#include "sync/task_thread.h"

namespace quorvane {

struct TaskRunnerTimings {
    // Longest wait of the runner and remover threads for their events. What they wait for (and
    // the stop) wakes them at once, and the runner wakes for its periodic calls below when they
    // are due: an idle program is not woken up for nothing.
    std::chrono::milliseconds wait{60000};
    // The runner thread calls the availability sweep and the rescan when more than these
    // have passed since their last call (both are due on the first pass).
    std::chrono::milliseconds availabilityInterval{10000};
    std::chrono::milliseconds rescanInterval{60000};
    // Most tasks in the pool (started, or finished and not yet retired).
    std::size_t poolLimit = 40;
    // A thread kept for the next task ends after waiting this long for one.
    std::chrono::milliseconds idleThreadLimit{30000};
    // Longest single wait of the runner for a free place; the remover's signal ends it sooner.
    std::chrono::milliseconds poolFullWaitStep{500};
    // Pause before the runner tries again to start a task whose thread could not be created.
    std::chrono::milliseconds threadRetryDelay{1000};
};

// Everything the runner calls outside itself. Empty functions are skipped.
struct TaskRunnerHooks {
    // Called from the runner thread: the pair service's availability sweep and its rescan of
    // shares without a working watcher.
    std::function<void()> availabilitySweep;
    std::function<void()> rescanWithoutNotification;
    // Called from the remover thread before it retires tasks: the ids of the dirty shares.
    std::function<std::vector<int>()> dirtyPairs;
    // Called from the remover thread for every dirty share with no unfinished task left:
    // the retry scan to submit (null for none).
    std::function<std::unique_ptr<CTask>(int shareId)> makeRetryScan;
    // Starts a task's thread running `body`; empty means a plain std::thread. May throw
    // std::system_error like std::thread's constructor (tests use it to fail on purpose).
    std::function<std::thread(std::function<void()> body)> startThread;
};

class TaskRunner {
public:
    // Starts the runner thread and then the remover thread.
    explicit TaskRunner(TaskRunnerHooks hooks = {}, TaskRunnerTimings timings = {});
    // Stops (see Stop).
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Replaces the hooks; calls already under way finish with the old ones.
    void SetHooks(TaskRunnerHooks hooks);

    // Queues the task and wakes the runner thread. The runner owns the task from here: a
    // task similar to one already waiting, or submitted after the stop, is deleted at once.
    void SubmitTask(std::unique_ptr<CTask> task);

    // Ends both threads, stops every started task and waits for its thread, and deletes
    // the started and the waiting tasks. Later submissions are deleted at once. Must not be
    // called from a task's thread or from a hook.
    void Stop();
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }

    // True when the pool, or else the queue, holds a task of the share.
    bool HasTaskForPair(int shareId) const;
    // True when a task of this identity waits in the queue or is unfinished in the pool (in its
    // start delay or at work). A submission of such a task would be dropped or replace that one.
    bool HasSimilarTask(std::uint32_t identity) const;
    CTasksQueue& Queue() { return m_queue; }
    CTasksPool& Pool() { return m_pool; }
    const CTasksQueue& Queue() const { return m_queue; }
    const CTasksPool& Pool() const { return m_pool; }

private:
    // An auto-reset event: several signals before a wait collapse into one.
    class Event {
    public:
        void Set();
        // True when signalled within `timeout` (the signal is consumed).
        bool WaitFor(std::chrono::milliseconds timeout);

    private:
        std::mutex m_mutex;
        std::condition_variable m_cv;
        bool m_signalled = false;
    };

    void RunnerThread();
    void RemoverThread();
    void TaskThread(CTask& task);
    // The nice value the task's thread will run with (called on the runner thread).
    static int NiceOfThreadFor(const CTask& task);
    // Starts every waiting task; false when a thread could not be created (the task is
    // back at the head of the queue, to be tried again after the retry delay).
    bool DrainQueue();
    void RemoveFinishedTasks();
    std::shared_ptr<const TaskRunnerHooks> Hooks() const;

    const TaskRunnerTimings m_timings;
    CTasksQueue m_queue;
    TaskThreads m_threads;  // outlives the pool, whose tasks run on them
    CTasksPool m_pool;
    std::thread m_runnerThread;
    std::thread m_removerThread;
    Event m_newTask;
    Event m_taskFinished;
    std::atomic<bool> m_running{true};

    mutable std::mutex m_hooksMutex;
    std::shared_ptr<const TaskRunnerHooks> m_hooks;
    std::mutex m_stopMutex;
    bool m_stopped = false;
};

// The process-wide runner, created (and started) by the first call.
TaskRunner& GetTaskRunner();
// Makes `runner` the process-wide runner (the engine builds it with its hooks and timings;
// tests build fresh ones). A runner it replaces is stopped.
void InstallTaskRunner(std::shared_ptr<TaskRunner> runner);
// Installs the hooks of the process-wide runner: kept for its creation if it does not
// exist yet, else handed to it at once.
void SetTaskRunnerHooks(TaskRunnerHooks hooks);
// GetTaskRunner().SubmitTask(task).
void SubmitTask(std::unique_ptr<CTask> task);
// Stops the process-wide runner (main calls it before the pair service goes). A runner
// first asked for after this is stopped at once, so every submission is deleted.
void StopTaskRunner();

}  // namespace quorvane
