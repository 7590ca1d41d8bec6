#pragma once
// Lines for a stream that someone may not be reading (standard error of a program started with a
// pipe that is read only at its end): they are written by a thread of their own, so that whoever
// says something never waits for the reader. While the reader lags, lines queue up to a limit;
// beyond it they are left out and counted, and the count is written once the reader catches up.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane::app {

class LineWriter {
  public:
    // `drainLimit`: how long what is still queued at the end may take to be read.
    explicit LineWriter(int fd, std::size_t maxQueued = 10000,
                        std::chrono::milliseconds drainLimit = std::chrono::seconds(1));
    // Writes what is queued for as long as the reader takes it, at most `drainLimit`, then ends.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues `line` (a line feed is added); never blocks on the stream.
    void Write(std::string line);

  private:
    void Run();
    // Writes all of `text` unless the stream stays full while stopping; false when given up.
    bool WriteAll(const std::string& text);

    const int m_fd;
    const std::size_t m_maxQueued;
    const std::chrono::milliseconds m_drainLimit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    std::size_t m_leftOut = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace quorvane::app
