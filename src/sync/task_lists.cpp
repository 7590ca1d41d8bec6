#include "sync/task_lists.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "ui/message_service.h"

namespace quorvane {

bool CTaskListAbstract::HasTaskForPair(int shareId) const {
    std::lock_guard lock(m_lock);
    return m_shareCounts.contains(shareId);
}

std::size_t CTaskListAbstract::Count() const {
    std::lock_guard lock(m_lock);
    return m_count;
}

void CTaskListAbstract::CountIn(const CTask& task) {
    ++m_shareCounts[task.GetShareId()];
    ++m_count;
}

void CTaskListAbstract::CountOut(const CTask& task) {
    const auto it = m_shareCounts.find(task.GetShareId());
    if (it != m_shareCounts.end() && --it->second == 0) m_shareCounts.erase(it);
    --m_count;
}

// ---- queue ----

CTasksQueue::~CTasksQueue() { Close(); }

bool CTasksQueue::Admit(CTask& task) {
    if (m_closed) return false;
    auto [it, inserted] = m_identities.try_emplace(task.GetTaskId(), nullptr);
    if (!inserted && it->second != nullptr) {
        // The waiting task stands for the new one: a full scan or a password change asked for
        // while an ordinary scan waits is not lost to it.
        it->second->TakeOver(task);
        return false;
    }
    it->second = &task;
    CountIn(task);
    return true;
}

std::unique_ptr<CTask> CTasksQueue::Unlink(std::deque<std::unique_ptr<CTask>>::iterator it) {
    std::unique_ptr<CTask> task = std::move(*it);
    m_tasks.erase(it);
    const auto id = m_identities.find(task->GetTaskId());
    if (id != m_identities.end() && id->second == task.get()) m_identities.erase(id);
    CountOut(*task);
    return task;
}

bool CTasksQueue::AddTask(std::unique_ptr<CTask> task) {
    if (!task) return false;
    {
        std::lock_guard lock(m_lock);
        if (Admit(*task)) {
            m_tasks.push_back(std::move(task));
            return true;
        }
    }
    task.reset();  // a refused task is deleted outside the lock
    return false;
}

bool CTasksQueue::ReturnTask(std::unique_ptr<CTask> task) {
    if (!task) return false;
    {
        std::lock_guard lock(m_lock);
        if (Admit(*task)) {
            m_tasks.push_front(std::move(task));
            return true;
        }
    }
    task.reset();
    return false;
}

std::unique_ptr<CTask> CTasksQueue::TakeNextTask() {
    std::lock_guard lock(m_lock);
    if (m_tasks.empty()) return nullptr;
    return Unlink(m_tasks.begin());
}

std::unique_ptr<CTask> CTasksQueue::HandOverNextTask() {
    std::lock_guard lock(m_lock);
    if (m_tasks.empty()) return nullptr;
    std::unique_ptr<CTask> task = Unlink(m_tasks.begin());
    m_handingOver = task->GetTaskId();
    return task;
}

void CTasksQueue::HandedOver() {
    std::lock_guard lock(m_lock);
    m_handingOver.reset();
}

bool CTasksQueue::HasSimilarTask(std::uint32_t identity) const {
    std::lock_guard lock(m_lock);
    return m_identities.contains(identity) || m_handingOver == identity;
}

void CTasksQueue::Close() {
    std::deque<std::unique_ptr<CTask>> discarded;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        while (!m_tasks.empty()) discarded.push_back(Unlink(m_tasks.begin()));
    }
    // Deleted outside the lock: a task's destructor may release what it holds (a share).
}

// ---- pool ----

CTasksPool::CTasksPool(std::size_t limit, std::chrono::milliseconds fullWaitStep)
    : m_limit(limit == 0 ? 1 : limit), m_fullWaitStep(fullWaitStep) {}

CTasksPool::~CTasksPool() { StopAll(); }

std::unique_ptr<CTask> CTasksPool::AddRunningTask(std::unique_ptr<CTask> task, const ThreadStarter& start) {
    if (!task) return nullptr;
    std::unique_lock lock(m_lock);
    if (m_shutdown) return task;
    // The newest copy of running work wins: stop the older one and wait for its thread, so
    // that two similar tasks never work at the same time.
    const std::uint32_t identity = task->GetTaskId();
    for (const auto& running : m_tasks) {
        if (running->IsFinished() || running->GetTaskId() != identity) continue;
        WriteLog(LogLevel::DEBUG, "Found similarly running task - stop it");
        task->TakeOver(*running);
        running->Stop();
        if (running->m_thread.joinable()) running->m_thread.join();
    }
    // A full pool is waited on through the remover's signal; the step only bounds each wait.
    while (m_count >= m_limit && !m_shutdown) m_retired.wait_for(lock, m_fullWaitStep);
    if (m_shutdown) return task;
    try {
        // Started under the lock, so that the remover never sees the thread half made.
        task->m_thread = start(*task);
    } catch (const std::system_error&) {
        WriteLog(LogLevel::ERROR, "Unknown error. Cannot run task for pair %d.", task->GetShareId());
        return task;
    }
    GetMessageService().ChangeTrayIcon(TrayBusy);
    CountIn(*task);
    m_tasks.push_back(std::move(task));
    return nullptr;
}

std::vector<int> CTasksPool::RemoveFinishedTasks(std::vector<int> dirtyShares) {
    std::vector<std::unique_ptr<CTask>> retired;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            CTask& task = **it;
            if (task.IsFinished()) {
                CountOut(task);
                retired.push_back(std::move(*it));
                it = m_tasks.erase(it);
                continue;
            }
            std::erase(dirtyShares, task.GetShareId());
            ++it;
        }
        if (m_tasks.empty()) {
            GetMessageService().ChangeTrayIcon(GetMessageService().IdleTrayState());
        }
    }
    if (!retired.empty()) m_retired.notify_all();
    // A finished task's thread has only its last steps left: joining is short, and done
    // outside the lock so that the runner can start the next task meanwhile.
    for (auto& task : retired) {
        if (task->m_thread.joinable()) task->m_thread.join();
        task.reset();
    }
    return dirtyShares;
}

bool CTasksPool::HasBusyTaskForPair(int shareId) const {
    std::lock_guard lock(m_lock);
    return std::any_of(m_tasks.begin(), m_tasks.end(), [shareId](const std::unique_ptr<CTask>& task) {
        return task->GetShareId() == shareId && !task->IsFinished() &&
               !(task->GivesWayToChanges() && task->IsWaitingToStart());
    });
}

bool CTasksPool::HasUnfinishedSimilarTask(std::uint32_t identity) const {
    std::lock_guard lock(m_lock);
    return std::any_of(m_tasks.begin(), m_tasks.end(), [identity](const std::unique_ptr<CTask>& task) {
        return task->GetTaskId() == identity && !task->IsFinished();
    });
}

void CTasksPool::Shutdown() {
    {
        std::lock_guard lock(m_lock);
        m_shutdown = true;
    }
    m_retired.notify_all();
}

void CTasksPool::StopAll() {
    std::vector<std::unique_ptr<CTask>> stopped;
    {
        std::lock_guard lock(m_lock);
        m_shutdown = true;
        for (auto& task : m_tasks) {
            if (!task->IsFinished()) task->Stop();
            CountOut(*task);
            stopped.push_back(std::move(task));
        }
        m_tasks.clear();
    }
    m_retired.notify_all();
    if (stopped.empty()) return;
    // Every run flag is cleared first, so the tasks wind down side by side.
    for (auto& task : stopped) {
        if (task->m_thread.joinable()) task->m_thread.join();
        task.reset();
    }
    GetMessageService().ChangeTrayIcon(GetMessageService().IdleTrayState());
}

}  // namespace quorvane
