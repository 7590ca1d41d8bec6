#include "sync/task_runner.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"
#include "ui/message_service.h"

namespace quorvane {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- event ----

void TaskRunner::Event::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_one();
}

bool TaskRunner::Event::WaitFor(milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return m_signalled; })) return false;
    m_signalled = false;
    return true;
}

// ---- runner ----

TaskRunner::TaskRunner(TaskRunnerHooks hooks, TaskRunnerTimings timings)
    : m_timings(timings),
      m_threads(timings.idleThreadLimit),
      m_pool(timings.poolLimit, timings.poolFullWaitStep),
      m_hooks(std::make_shared<const TaskRunnerHooks>(std::move(hooks))) {
    try {
        m_runnerThread = platform::StartNamedThread("qrv-runner", [this] { RunnerThread(); });
    } catch (const std::system_error&) {
        WriteLog(LogLevel::ERROR, "Cannot run task runner thread");
    }
    try {
        m_removerThread = platform::StartNamedThread("qrv-remover", [this] { RemoverThread(); });
    } catch (const std::system_error&) {
        WriteLog(LogLevel::ERROR, "Cannot run task remover thread");
    }
}

TaskRunner::~TaskRunner() { Stop(); }

void TaskRunner::SetHooks(TaskRunnerHooks hooks) {
    auto shared = std::make_shared<const TaskRunnerHooks>(std::move(hooks));
    std::lock_guard lock(m_hooksMutex);
    m_hooks = std::move(shared);
}

std::shared_ptr<const TaskRunnerHooks> TaskRunner::Hooks() const {
    std::lock_guard lock(m_hooksMutex);
    return m_hooks;
}

void TaskRunner::SubmitTask(std::unique_ptr<CTask> task) {
    if (!task) return;
    if (!IsRunning()) return;  // the task is deleted here
    // The queue refuses (and deletes) a task that races with the stop's closing of it.
    if (m_queue.AddTask(std::move(task))) m_newTask.Set();
}

bool TaskRunner::HasTaskForPair(int shareId) const {
    return m_pool.HasTaskForPair(shareId) || m_queue.HasTaskForPair(shareId);
}

bool TaskRunner::HasSimilarTask(std::uint32_t identity) const {
    // The queue first: the runner moves a task from the queue into the pool, so a task that
    // moves between the two looks is seen by the second one.
    return m_queue.HasSimilarTask(identity) || m_pool.HasUnfinishedSimilarTask(identity);
}

void TaskRunner::Stop() {
    std::lock_guard stopLock(m_stopMutex);
    if (m_stopped) return;
    m_stopped = true;
    m_running.store(false, std::memory_order_release);
    // Wake both threads and a runner waiting for a free place in the pool.
    m_pool.Shutdown();
    m_newTask.Set();
    m_taskFinished.Set();
    if (m_runnerThread.joinable()) m_runnerThread.join();
    if (m_removerThread.joinable()) m_removerThread.join();
    m_pool.StopAll();
    m_threads.EndAll();
    // Waiting tasks are deleted without running; the closed queue refuses late submissions.
    m_queue.Close();
}

void TaskRunner::RunnerThread() {
    // No value: never called yet, so the first pass makes both periodic calls.
    std::optional<Clock::time_point> availabilityAt;
    std::optional<Clock::time_point> rescanAt;
    bool drainPending = false;
    Clock::time_point retryAt{};
    // Time until the next periodic call is due (the calls below want more than their interval
    // to have passed), but at least a second: a wake-up makes every call that is due by then.
    const auto untilNextCall = [&] {
        const auto until = [](const std::optional<Clock::time_point>& at, milliseconds interval) {
            if (!at) return milliseconds(0);
            return std::chrono::ceil<milliseconds>(*at + interval - Clock::now()) + milliseconds(1);
        };
        return std::max(milliseconds(1000), std::min(until(availabilityAt, m_timings.availabilityInterval),
                                                     until(rescanAt, m_timings.rescanInterval)));
    };
    while (IsRunning()) {
        milliseconds wait = std::min(m_timings.wait, untilNextCall());
        if (drainPending) {
            const auto untilRetry = std::chrono::ceil<milliseconds>(retryAt - Clock::now());
            wait = std::clamp(untilRetry, milliseconds(0), wait);
        }
        const bool signalled = m_newTask.WaitFor(wait);
        if (!IsRunning()) break;

        const auto hooks = Hooks();
        const auto now = Clock::now();
        if (!availabilityAt || now - *availabilityAt > m_timings.availabilityInterval) {
            availabilityAt = now;
            if (hooks->availabilitySweep) hooks->availabilitySweep();
        }
        if (!rescanAt || now - *rescanAt > m_timings.rescanInterval) {
            rescanAt = now;
            if (hooks->rescanWithoutNotification) hooks->rescanWithoutNotification();
        }

        // One signal may stand for many submissions: the whole queue is drained.
        drainPending = drainPending || signalled;
        if (drainPending && Clock::now() >= retryAt) {
            drainPending = !DrainQueue();
            if (drainPending) retryAt = Clock::now() + m_timings.threadRetryDelay;
        }
    }
}

bool TaskRunner::DrainQueue() {
    const auto hooks = Hooks();
    const CTasksPool::ThreadStarter start = [this, &hooks](CTask& task) {
        std::function<void()> body = [this, &task] { TaskThread(task); };
        if (hooks->startThread) return quorvane::TaskThread(hooks->startThread(std::move(body)));
        return m_threads.Start(std::move(body), NiceOfThreadFor(task));
    };
    while (IsRunning()) {
        std::unique_ptr<CTask> task = m_queue.HandOverNextTask();
        if (!task) return true;
        std::unique_ptr<CTask> refused = m_pool.AddRunningTask(std::move(task), start);
        if (!refused || !IsRunning()) {
            m_queue.HandedOver();
            if (!refused) continue;
            return true;  // refused by the stopping pool: deleted here
        }
        // No thread could be made (logged by the pool). The task is not in the pool; it goes
        // back to the head of the queue and waits for the retry delay, so the runner neither
        // spins nor lists it twice.
        m_queue.ReturnTask(std::move(refused));
        m_queue.HandedOver();
        return false;
    }
    return true;
}

int TaskRunner::NiceOfThreadFor(const CTask& task) {
    const int priority = task.GetPriority();
    // Without a priority of its own the task keeps the one its thread is created with.
    return priority == kPriorityFromShare ? platform::GetCurrentThreadNice() : platform::NiceForPriority(priority);
}

void TaskRunner::TaskThread(CTask& task) {
    int result = 3;
    WriteLog(LogLevel::DEBUG, "Processed new task");
    const int priority = task.GetPriority();
    if (priority != kPriorityFromShare) platform::SetCurrentThreadPriority(priority);

    const std::uint32_t delay = task.GetStartDelay();
    if (delay > 10) {
        task.m_waitingToStart.store(true, std::memory_order_release);
        WriteLog(LogLevel::DEBUG, "Delay of task running");
        task.WaitOutStartDelay(milliseconds(delay));
        if (task.IsInterrupted()) WriteLog(LogLevel::DEBUG, "Task canceled before execution");
        task.m_waitingToStart.store(false, std::memory_order_release);
    }
    if (!task.IsInterrupted()) {
        try {
            result = task.ProcessTask();
        } catch (const std::exception& e) {
            // Tasks report failures by value; an escaping exception must still end the task.
            WriteLog(LogLevel::ERROR, "Task for pair %d failed: %s", task.GetShareId(), e.what());
        }
    }
    task.m_result.store(result, std::memory_order_release);
    task.m_finished.store(true, std::memory_order_release);
    // The remover joins this thread before deleting the task; the runner outlives both.
    m_taskFinished.Set();
}

void TaskRunner::RemoverThread() {
    while (IsRunning()) {
        if (m_taskFinished.WaitFor(m_timings.wait) && IsRunning()) RemoveFinishedTasks();
    }
}

void TaskRunner::RemoveFinishedTasks() {
    const auto hooks = Hooks();
    // Asked before the pool lock is taken; retries are submitted after it is released.
    std::vector<int> dirty;
    if (hooks->dirtyPairs) dirty = hooks->dirtyPairs();
    const std::vector<int> retry = m_pool.RemoveFinishedTasks(std::move(dirty));
    if (!hooks->makeRetryScan) return;
    for (const int shareId : retry) SubmitTask(hooks->makeRetryScan(shareId));
}

// ---- the process-wide runner ----

namespace {

std::mutex g_processMutex;
std::shared_ptr<TaskRunner> g_processRunner;           // guarded by g_processMutex
std::vector<std::shared_ptr<TaskRunner>> g_replaced;   // kept: callers may still hold references
TaskRunnerHooks g_pendingHooks;                         // guarded by g_processMutex
bool g_stopRequested = false;                           // guarded by g_processMutex

}  // namespace

TaskRunner& GetTaskRunner() {
    std::lock_guard lock(g_processMutex);
    if (!g_processRunner) {
        // The message service is created first, so that it is destroyed after the runner.
        (void)GetMessageService();
        g_processRunner = std::make_shared<TaskRunner>(std::move(g_pendingHooks));
        if (g_stopRequested) g_processRunner->Stop();
    }
    return *g_processRunner;
}

void InstallTaskRunner(std::shared_ptr<TaskRunner> runner) {
    std::shared_ptr<TaskRunner> previous;
    {
        std::lock_guard lock(g_processMutex);
        (void)GetMessageService();
        previous = std::move(g_processRunner);
        g_processRunner = std::move(runner);
        g_stopRequested = false;
        if (previous) g_replaced.push_back(previous);
    }
    if (previous) previous->Stop();
}

void SetTaskRunnerHooks(TaskRunnerHooks hooks) {
    std::lock_guard lock(g_processMutex);
    if (g_processRunner) {
        g_processRunner->SetHooks(std::move(hooks));
    } else {
        g_pendingHooks = std::move(hooks);
    }
}

void SubmitTask(std::unique_ptr<CTask> task) { GetTaskRunner().SubmitTask(std::move(task)); }

void StopTaskRunner() {
    std::shared_ptr<TaskRunner> runner;
    {
        std::lock_guard lock(g_processMutex);
        g_stopRequested = true;
        runner = g_processRunner;
    }
    if (runner) runner->Stop();
}

}  // namespace quorvane
