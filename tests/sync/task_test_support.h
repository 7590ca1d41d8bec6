#pragma once
// Small tasks and helpers for the task runner's tests: tasks that record what happened to
// them, gates that hold a task in its work, waits on conditions with one deadline, and a
// capture of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "platform/diagnostics.h"
#include "support/temp_folder.h"
#include "sync/task.h"

namespace quorvane::testing {

// Polls `condition` until it holds or the one deadline passes.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds tasks in their work until opened, or until the waiting task is asked to stop.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    // True when opened, false when the task was interrupted first.
    bool Wait(const IInterrupted& task) {
        std::unique_lock lock(m_mutex);
        while (!m_open) {
            if (task.IsInterrupted()) return false;
            m_cv.wait_for(lock, std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// What the test tasks did, in order: "start:<name>", "end:<name>", "gone:<name>/<result>".
class Probe {
public:
    void Record(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<std::string> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool Has(const std::string& event) const { return Index(event) >= 0; }
    // Position of the first such event, -1 when there is none.
    int Index(const std::string& event) const {
        std::lock_guard lock(m_mutex);
        const auto it = std::find(m_events.begin(), m_events.end(), event);
        return it == m_events.end() ? -1 : static_cast<int>(it - m_events.begin());
    }
    int CountPrefix(const std::string& prefix) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count_if(m_events.begin(), m_events.end(),
                                              [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    std::atomic<int> started{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

struct TestTaskOptions {
    Gate* gate = nullptr;  // held in its work until the gate opens or the task is stopped
    int priority = kPriorityFromShare;
    std::uint32_t startDelayMs = 0;
    int mode = 0;                      // stands for a scan mode: not part of the identity
    std::function<void(CTask&)> work;  // extra work, run first
};

// A task with a settable identity text that records its life in a Probe.
class TestTask : public CTask {
public:
    TestTask(std::string name, int shareId, const std::string& identityText, std::shared_ptr<Probe> probe,
             TestTaskOptions options = {})
        : CTask(shareId, options.priority, options.startDelayMs),
          m_name(std::move(name)),
          m_identity(TaskIdentity(identityText)),
          m_probe(std::move(probe)),
          m_options(std::move(options)) {}
    ~TestTask() override {
        m_probe->Record("gone:" + m_name + "/" + (IsFinished() ? std::to_string(GetResult()) : "unrun"));
        ++m_probe->destroyed;
    }

    int ProcessTask() override {
        ++m_probe->started;
        const int now = ++m_probe->running;
        int most = m_probe->mostRunning.load();
        while (now > most && !m_probe->mostRunning.compare_exchange_weak(most, now)) {
        }
        m_probe->Record("start:" + m_name);
        if (m_options.work) m_options.work(*this);
        bool completed = true;
        if (m_options.gate != nullptr) completed = m_options.gate->Wait(*this);
        m_probe->Record("end:" + m_name);
        --m_probe->running;
        return completed ? 0 : 1;
    }
    std::uint32_t GetTaskId() const override { return m_identity; }
    int GetPriority() const override { return m_priority; }
    const char* GetThreadName() const override { return "Test Task Thread"; }

    const std::string& Name() const { return m_name; }
    int Mode() const { return m_options.mode; }

private:
    std::string m_name;
    std::uint32_t m_identity;
    std::shared_ptr<Probe> m_probe;
    TestTaskOptions m_options;
};

// Sends DEBUG and every higher level to a log file in a fresh folder (and not to standard
// error) for the life of the object.
class LogCapture {
public:
    LogCapture() {
        platform::SetDiagnosticOutputEnabled(false);
        core::SetLogSettings({LogLevel::DEBUG, true, m_path});
    }
    ~LogCapture() {
        core::ResetLogSettings();
        platform::SetDiagnosticOutputEnabled(true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const {
        if (!FileExists(m_path)) return {};
        return core::Utf16LEToUtf8(ReadFile(m_path)).value_or("<not UTF-16LE>");
    }
    int Count(const std::string& line) const {
        const std::string text = Text();
        int count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
        return count;
    }
    bool Contains(const std::string& line) const { return Count(line) > 0; }

private:
    TempFolder m_folder;
    std::string m_path = m_folder / "qrv.log";
};

}  // namespace quorvane::testing
