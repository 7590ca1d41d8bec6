/*
 * Lets callers hand over text lines without waiting for the descriptor's reader. Write puts a line
 * in a bounded queue under m_mutex and wakes the thread started by the constructor; that thread,
 * in Run, takes one text at a time and gives it to WriteAll with the mutex released. The
 * destructor sets m_stopping, from which both loops start a time limit, and joins the thread.
 */
#include "app/line_writer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/thread_name.h"

namespace quorvane::app {
namespace {

constexpr int kPollMs = 100;

}  // namespace

// m_thread is the last member declared, so the queue, the mutex and the flags exist before Run can
// touch them.
LineWriter::LineWriter(int fd, std::size_t maxQueued, std::chrono::milliseconds drainLimit)
    : m_fd(fd), m_maxQueued(maxQueued), m_drainLimit(drainLimit), m_thread(platform::StartNamedThread("qrv-lines", [this] { Run(); })) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void LineWriter::Write(std::string line) {
    line.push_back('\n');
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= m_maxQueued) {
            ++m_leftOut;
            return;
        }
        m_queue.push_back(std::move(line));
    }
    m_changed.notify_one();
}

bool LineWriter::WriteAll(const std::string& text) {
    std::size_t done = 0;
    std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max();
    while (done < text.size()) {
        // A write to a pipe that poll calls writable takes up to PIPE_BUF bytes without blocking.
        pollfd ready{m_fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, kPollMs);
        if (polled < 0 && errno != EINTR) return false;
        if (polled > 0) {
            if ((ready.revents & (POLLERR | POLLNVAL)) != 0) return false;
            // With a PIPE_BUF of 4096, 10000 bytes leave as 4096, 4096 and 1808 when each write
            // takes its whole chunk; after a short write the rest is offered again.
            const std::size_t chunk = std::min<std::size_t>(text.size() - done, PIPE_BUF);
            const ssize_t written = ::write(m_fd, text.data() + done, chunk);
            if (written < 0 && errno != EINTR && errno != EAGAIN) return false;
            if (written > 0) done += static_cast<std::size_t>(written);
            continue;
        }
        std::lock_guard lock(m_mutex);
        // The limit starts at the first poll without a ready stream that sees m_stopping; until
        // then a full stream is waited for without end.
        if (m_stopping && giveUpAt == std::chrono::steady_clock::time_point::max())
            giveUpAt = std::chrono::steady_clock::now() + m_drainLimit;
        if (std::chrono::steady_clock::now() >= giveUpAt) return false;
    }
    return true;
}

void LineWriter::Run() {
    // A reader that went away makes the writes fail (EPIPE) instead of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty() || m_leftOut > 0; });
        if (m_stopping && deadline == std::chrono::steady_clock::time_point::max())
            deadline = std::chrono::steady_clock::now() + m_drainLimit;
        if (m_queue.empty() && m_leftOut == 0) return;  // stopping, nothing left
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::string text;
        if (!m_queue.empty()) {
            text = std::move(m_queue.front());
            m_queue.pop_front();
        } else {
            // The count has its turn once the queue is empty, so it follows the lines that were
            // kept.
            text = "quorvane: " + std::to_string(m_leftOut) + " lines were left out: nobody read them in time\n";
            m_leftOut = 0;
        }
        // WriteAll locks m_mutex itself, so holding it here would deadlock, and Write would have
        // to wait for the reader.
        lock.unlock();
        const bool written = WriteAll(text);
        lock.lock();
        if (!written && m_stopping) return;
    }
}

}  // namespace quorvane::app
