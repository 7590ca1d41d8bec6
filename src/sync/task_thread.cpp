/*
 * Runs each task body on a kept thread or a new one and hands back a handle that can be joined
 * either way. Start passes the body and a shared completion to a worker under the pool's mutex;
 * the worker runs the body unlocked, then signals the completion, which is what join waits for.
 * Workers that idle too long move to a second list, and the next Start or EndAll joins them.
 */
#include "sync/task_thread.h"

#include <utility>

#include "platform/thread_name.h"
#include "platform/thread_priority.h"

namespace quorvane {

struct TaskThread::Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    void Set() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return done; });
    }
};

TaskThread::TaskThread(std::thread thread) : m_thread(std::move(thread)) {}

TaskThread::TaskThread(std::shared_ptr<Completion> completion, std::thread::id runsOn)
    : m_completion(std::move(completion)), m_runsOn(runsOn) {}

// The move leaves the source with no thread and no completion, so its destructor does not
// terminate.
TaskThread& TaskThread::operator=(TaskThread&& other) noexcept {
    if (this != &other) {
        // Like std::thread, a handle still to join is not silently dropped.
        if (joinable()) std::terminate();
        m_thread = std::move(other.m_thread);
        m_completion = std::move(other.m_completion);
        m_runsOn = other.m_runsOn;
    }
    return *this;
}

TaskThread::~TaskThread() {
    if (joinable()) std::terminate();
}

bool TaskThread::joinable() const { return m_thread.joinable() || m_completion != nullptr; }

void TaskThread::join() {
    if (m_thread.joinable()) m_thread.join();
    if (m_completion) {
        m_completion->Wait();
        m_completion.reset();
    }
}

// The worker holds its own reference to the completion, so dropping this one leaves nothing
// dangling when the body ends.
void TaskThread::detach() {
    if (m_thread.joinable()) m_thread.detach();
    m_completion.reset();
}

// For a kept thread the id still answers after join, whereas a std::thread's own id is gone by
// then.
std::thread::id TaskThread::get_id() const { return m_thread.joinable() ? m_thread.get_id() : m_runsOn; }

// ---- threads kept for reuse ----

struct TaskThreads::Worker {
    std::thread thread;
    std::condition_variable wake;
    std::function<void()> body;  // set while a body is handed over
    std::shared_ptr<TaskThread::Completion> completion;
    int nice = 0;
    bool waiting = false;  // free for the next body
    std::list<Worker>::iterator self;
};

TaskThreads::TaskThreads(std::chrono::milliseconds idleLimit) : m_idleLimit(idleLimit) {}

TaskThreads::~TaskThreads() { EndAll(); }

TaskThread TaskThreads::Start(std::function<void()> body, int nice) {
    JoinEnded();
    auto completion = std::make_shared<TaskThread::Completion>();
    std::unique_lock lock(m_mutex);
    if (m_endAll) {
        lock.unlock();
        return TaskThread(platform::StartNamedThread("qrv-task", std::move(body)));
    }
    for (Worker& worker : m_workers) {
        // The nice value must match exactly: a worker whose last body left it at 10 is passed over
        // for a request of 0, and a new thread is made.
        if (!worker.waiting || worker.nice != nice) continue;
        worker.waiting = false;
        worker.body = std::move(body);
        worker.completion = completion;
        worker.wake.notify_one();
        return TaskThread(std::move(completion), worker.thread.get_id());
    }
    Worker& worker = m_workers.emplace_back();
    worker.self = std::prev(m_workers.end());
    worker.body = std::move(body);
    worker.completion = completion;
    try {
        // The new thread waits for the lock held here before it looks at its worker.
        worker.thread = platform::StartNamedThread("qrv-task", [this, &worker] { Work(worker); });
    } catch (...) {
        // Without the erase, EndAll would later try to join a worker that has no thread.
        m_workers.erase(worker.self);
        throw;
    }
    return TaskThread(std::move(completion), worker.thread.get_id());
}

void TaskThreads::Work(Worker& worker) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (!worker.body && !m_endAll) {
            // A body or EndAll can arrive just as the wait times out, so both are checked again
            // under the lock before the worker retires.
            if (worker.wake.wait_for(lock, m_idleLimit) == std::cv_status::timeout && !worker.body && !m_endAll) {
                // Waited long enough: the thread ends and is joined by the next Start or EndAll.
                m_ended.splice(m_ended.end(), m_workers, worker.self);
                return;
            }
        }
        // A body handed over before EndAll is still run, since only an empty one ends the loop
        // here.
        if (!worker.body) return;  // EndAll joins it
        std::function<void()> body = std::move(worker.body);
        // A moved-from std::function has no guaranteed state, and the loop above relies on an
        // empty one meaning no work.
        worker.body = nullptr;
        std::shared_ptr<TaskThread::Completion> completion = std::move(worker.completion);
        lock.unlock();
        body();
        body = nullptr;  // what the body held is released before its end is announced
        const int nice = platform::GetCurrentThreadNice();
        lock.lock();
        worker.nice = nice;
        worker.waiting = !m_endAll;
        // Signalled after the worker is marked free, with the lock still held, so a Start that
        // follows the join can reuse this thread.
        completion->Set();
    }
}

void TaskThreads::JoinEnded() {
    std::list<Worker> ended;
    {
        std::lock_guard lock(m_mutex);
        ended.splice(ended.end(), m_ended);
    }
    // Each has left its loop under the lock; only its return is left.
    for (Worker& worker : ended) worker.thread.join();
}

void TaskThreads::EndAll() {
    std::list<Worker> all;
    {
        std::lock_guard lock(m_mutex);
        m_endAll = true;
        for (Worker& worker : m_workers) worker.wake.notify_one();
        all.splice(all.end(), m_workers);
        all.splice(all.end(), m_ended);
    }
    // Joined without the lock, because each worker needs it to leave its loop.
    for (Worker& worker : all) worker.thread.join();
}

std::size_t TaskThreads::Count() const {
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

}  // namespace quorvane
