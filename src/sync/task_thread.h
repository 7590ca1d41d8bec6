#pragma once
// The threads that run tasks. Starting and ending a thread for every small task costs more
// than the work on a small file, so a thread that finished its task waits a while for the
// next one before it ends. A task still runs alone on its thread, from start to end.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvane {

// The end of one task's run: like a std::thread to join, whether the thread is the task's
// own or one kept for reuse.
class TaskThread {
public:
    struct Completion;

    TaskThread() = default;
    explicit TaskThread(std::thread thread);
    TaskThread(std::shared_ptr<Completion> completion, std::thread::id runsOn);
    TaskThread(TaskThread&&) noexcept = default;
    TaskThread& operator=(TaskThread&&) noexcept;
    ~TaskThread();

    // True until joined (as for std::thread).
    bool joinable() const;
    // Returns once the body has returned and everything it held is released.
    void join();
    // Lets the body end unwatched (only for a body that ends the task itself).
    void detach();
    std::thread::id get_id() const;

private:
    std::thread m_thread;
    std::shared_ptr<Completion> m_completion;
    std::thread::id m_runsOn;
};

class TaskThreads {
public:
    // A thread with no task for `idleLimit` ends.
    explicit TaskThreads(std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    // Ends every thread (see EndAll).
    ~TaskThreads();
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

    // Runs `body` on a waiting thread whose nice value is `nice`, or on a new thread. A body
    // may change its thread's nice value; the thread keeps it and is given only bodies that
    // want that value, as a thread cannot always go back to a lower one. Throws
    // std::system_error like std::thread when no thread can be made.
    TaskThread Start(std::function<void()> body, int nice);

    // Ends the waiting threads and waits for every thread; bodies still running finish
    // first. Later Start calls run their body on a thread of its own.
    void EndAll();

    // Threads alive now (running a body or waiting for one).
    std::size_t Count() const;

private:
    struct Worker;
    void Work(Worker& worker);
    // Joins the threads that ended after waiting too long.
    void JoinEnded();

    const std::chrono::milliseconds m_idleLimit;
    mutable std::mutex m_mutex;
    std::list<Worker> m_workers;  // alive
    std::list<Worker> m_ended;    // ended by themselves, still to join
    bool m_endAll = false;
};

}  // namespace quorvane
