#pragma once
// A fixture for tests of the pair service and the pair watchers: a pinned data folder, fresh
// process-wide runner and service, a log read back from its file, a message sink that records
// what it was shown, and a runner that keeps every submitted task waiting in its queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "shares/folder_watcher.h"
#include "shares/pair.h"
#include "shares/pair_service.h"
#include "support/recording_sink.h"
#include "support/temp_folder.h"
#include "sync/scan_folders_task.h"
#include "sync/task_runner.h"
#include "ui/message_service.h"

namespace quorvane::testing {

// Polls `condition` until it holds or the one deadline passes.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sends the log to a file of its own at `level` (nothing to standard error) while it lives.
class LogFile {
  public:
    explicit LogFile(LogLevel level = LogLevel::DEBUG) {
        platform::SetDiagnosticOutputEnabled(false);
        SetLevel(level);
    }
    ~LogFile() {
        core::ResetLogSettings();
        platform::SetDiagnosticOutputEnabled(true);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void SetLevel(LogLevel level) { core::SetLogSettings({level, true, m_path}); }

    // The whole lines written so far (a line being appended right now is left out).
    std::string Text() const {
        if (!FileExists(m_path)) return {};
        std::string bytes = ReadFile(m_path);
        bytes.resize(bytes.size() & ~std::size_t{1});
        std::string text = core::Utf16LEToUtf8(bytes).value_or("");
        const auto end = text.rfind('\n');
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    }
    int Count(const std::string& part) const {
        const std::string text = Text();
        int count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }

  private:
    TempFolder m_folder;
    std::string m_path = m_folder / "qrv.log";
};

// Records the texts of the messages it is asked to show.
// What a submitted scan asked for.
struct QueuedScan {
    int shareId;
    int mode;  // -1: not a scan
    bool operator==(const QueuedScan&) const = default;
};
inline void PrintTo(const QueuedScan& scan, std::ostream* os) {
    *os << "{" << scan.shareId << ", " << scan.mode << "}";
}

// A task that does nothing (it never runs on the holding runner).
class IdleTask : public CTask {
  public:
    explicit IdleTask(int shareId) : CTask(shareId, 0, 0) {}
    int ProcessTask() override { return 0; }
    std::uint32_t GetTaskId() const override { return TaskIdentity("IDLE" + std::to_string(GetShareId())); }
    int GetPriority() const override { return 0; }
};

// A runner that cannot start task threads and waits an hour before it tries again: every task
// submitted to it stays in its queue, where a test can count and take them.
inline std::shared_ptr<TaskRunner> MakeHoldingRunner() {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    TaskRunnerHooks hooks;
    hooks.startThread = [attempts](std::function<void()>) -> std::thread {
        ++*attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    TaskRunnerTimings timings;
    timings.threadRetryDelay = std::chrono::hours(1);
    auto runner = std::make_shared<TaskRunner>(std::move(hooks), timings);
    // One refused start puts the runner into its long retry wait; from then on it takes nothing.
    runner->SubmitTask(std::make_unique<IdleTask>(-100));
    const bool held = WaitFor([&] { return *attempts >= 1 && runner->Queue().Count() == 1; });
    EXPECT_TRUE(held) << "the holding runner never refused its first task";
    (void)runner->Queue().TakeNextTask();
    return runner;
}

// Takes every waiting task out of the queue.
inline std::vector<QueuedScan> TakeQueuedScans(TaskRunner& runner) {
    std::vector<QueuedScan> scans;
    while (auto task = runner.Queue().TakeNextTask()) {
        auto* scan = dynamic_cast<CScanFoldersTask*>(task.get());
        scans.push_back({task->GetShareId(), scan ? static_cast<int>(scan->GetMode()) : -1});
    }
    return scans;
}

struct TestFolders {
    std::string working;
    std::string exchange;
};

// Every test gets a fresh data folder, a holding runner and an empty installed service; the
// tear-down stops the runner, ends the service and waits for every watcher thread.
class ShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::SetAppDataFolderOverride(m_root / "data");
        GetMessageService().RemoveMessages(MessageError, -1);
        m_runner = MakeHoldingRunner();
        InstallTaskRunner(m_runner);
        StartService(false);
    }

    void TearDown() override {
        GetMessageService().SetMessageSink(nullptr);
        StopTaskRunner();
        m_service.reset();
        EndPairService();
        EXPECT_TRUE(PairWatcher::WaitForAllWatchers(std::chrono::seconds(20))) << "a watcher thread still runs";
        GetMessageService().RemoveMessages(MessageError, -1);
        core::SetAppDataFolderOverride("");
    }

    // Ends the current service (if any) and installs a new one, loading pairs.list when asked.
    void StartService(bool load) {
        m_service.reset();
        EndPairService();
        m_service = std::make_shared<CPairService>(load);
        InstallPairService(m_service);
    }

    // A working folder and an exchange folder named after `name`, created.
    TestFolders MakeFolders(const std::string& name) {
        TestFolders folders{m_root / name, m_root / ("cloud/" + name + ".exchange")};
        EXPECT_TRUE(platform::CreateFolders(folders.working, 0777));
        EXPECT_TRUE(platform::CreateFolders(folders.exchange, 0777));
        return folders;
    }

    // Adds a share of fresh folders; returns the pair (null when the service refused it).
    std::shared_ptr<Pair> AddShare(const std::string& name, const std::string& password = "secret") {
        const auto folders = MakeFolders(name);
        auto pair = std::make_shared<Pair>(folders.working, folders.exchange, password, name);
        return m_service->AddUpdatePair(pair) ? pair : nullptr;
    }

    std::string PairsListBytes() const {
        auto path = CPairsList::GetFileName();
        return path && FileExists(*path) ? ReadFile(*path) : std::string();
    }

    TempFolder m_root;
    std::shared_ptr<TaskRunner> m_runner;
    std::shared_ptr<CPairService> m_service;
};

}  // namespace quorvane::testing
