// How fast tasks flow through the task runner: 20,000 submitted tasks that finish at once
// pass the queue, the 40-task pool, their own threads and the remover. The reference, in
// the same run, is the bare cost of the threads: as many std::thread create+join, done 40
// at a time (the pool's width) and one at a time. Rounds alternate; medians are quoted.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/format.h"
#include "sync/task.h"
#include "sync/task_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvane::CTask;

class Countdown {
public:
    explicit Countdown(int count) : m_left(count) {}
    void Done() {
        std::lock_guard lock(m_mutex);
        if (--m_left == 0) m_cv.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_left == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_left;
};

// Finishes at once; counts down when the runner deletes it (retired, thread joined).
class InstantTask : public CTask {
public:
    InstantTask(int index, Countdown& countdown)
        : CTask(index % 16, quorvane::kPriorityFromShare, 0),
          m_identity(quorvane::TaskIdentity(quorvane::core::FormatText("BENCH%d", index))),
          m_countdown(countdown) {}
    ~InstantTask() override { m_countdown.Done(); }
    int ProcessTask() override { return 0; }
    std::uint32_t GetTaskId() const override { return m_identity; }
    int GetPriority() const override { return quorvane::kPriorityFromShare; }

private:
    std::uint32_t m_identity;
    Countdown& m_countdown;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds for `count` tasks from the first submission to the last deletion.
double RunnerRound(int count) {
    Countdown countdown(count);
    std::vector<std::unique_ptr<CTask>> tasks;
    tasks.reserve(count);
    for (int i = 0; i < count; ++i) tasks.push_back(std::make_unique<InstantTask>(i, countdown));
    quorvane::TaskRunner runner;  // the program's timings: pool of 40, 500 ms step, 2000 ms waits
    const auto start = Clock::now();
    for (auto& task : tasks) runner.SubmitTask(std::move(task));
    countdown.Wait();
    const auto elapsed = Clock::now() - start;
    runner.Stop();
    return Seconds(elapsed);
}

// Seconds for `count` bare threads, started `width` at a time and joined.
double ThreadRound(int count, int width) {
    std::vector<std::thread> threads;
    threads.reserve(width);
    const auto start = Clock::now();
    for (int done = 0; done < count;) {
        const int batch = std::min(width, count - done);
        for (int i = 0; i < batch; ++i) threads.emplace_back([] {});
        for (auto& t : threads) t.join();
        threads.clear();
        done += batch;
    }
    return Seconds(Clock::now() - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<double> runner, batched, serial;
    for (int r = 0; r < rounds; ++r) {
        runner.push_back(RunnerRound(count));
        batched.push_back(ThreadRound(count, 40));
        serial.push_back(ThreadRound(count, 1));
    }
    const double runnerRate = count / Median(runner);
    const double batchedRate = count / Median(batched);
    const double serialRate = count / Median(serial);
    std::printf("task runner: %d tasks, %d rounds (medians)\n", count, rounds);
    std::printf("  runner (queue, pool of 40, thread per task, remover): %10.0f tasks/s\n", runnerRate);
    std::printf("  reference std::thread create+join, 40 at a time:      %10.0f threads/s\n", batchedRate);
    std::printf("  reference std::thread create+join, one at a time:     %10.0f threads/s\n", serialRate);
    std::printf("  ratio runner / 40-at-a-time threads: %.2f\n", runnerRate / batchedRate);
    std::printf("  ratio runner / one-at-a-time threads: %.2f\n", runnerRate / serialRate);
    return 0;
}
