#include "app/engine.h"

#include <thread>

#include "app/stop_signals.h"
#include "core/app_data_folder.h"
#include "core/log.h"
#include "platform/file_system.h"
#include "platform/mount_watch.h"
#include "platform/open_files.h"
#include "shares/folder_watcher.h"
#include "shares/pair_service.h"
#include "sync/list_checkpoints.h"
#include "sync/password_requests.h"
#include "sync/scan_folders_task.h"
#include "ui/message_service.h"

namespace quorvane::app {
namespace {

// Retry scans without progress after which an unfinished share that shows an error counts as
// stuck. With no start delay the retries back off 0, 0.25, 0.5, 1 and 2 s: about four seconds
// of the same failure.
constexpr int kStuckAfterRetries = 6;

// Shortest time between two saves of a share's list while its files are copied.
constexpr std::chrono::milliseconds kListCheckpointInterval{5000};

}  // namespace

Engine::Engine(EngineOptions options) : m_options(std::move(options)) {}

Engine::~Engine() { Stop(); }

bool Engine::Start(std::string* error) {
    if (m_started) return true;
    // Every thread of the engine descends from the ones started here.
    const StopSignalsBlockedForNewThreads blocked;
    auto dataFolder = core::GetAppDataFolder();
    if (!dataFolder) {
        if (error) *error = core::AppDataFolderProblem();
        return false;
    }
    // Our temporary names carry a marker of this machine and data folder, so that only our own
    // leftovers are ever cleaned up in the shares' folders.
    platform::SetTemporaryMarkerSeed(*dataFolder);
    platform::RaiseOpenFileLimit();
    // Lists half written by a run that was killed.
    platform::RemoveStaleTemporaryFiles(*dataFolder);
    CScanFoldersTask::SetDefaultStartDelay(m_options.scanStartDelayMs);

    TaskRunnerHooks hooks;
    hooks.availabilitySweep = [] {
        if (auto service = CurrentPairService()) service->ScanPairsFoldersAvailability();
    };
    if (m_options.watchFolders) {
        hooks.rescanWithoutNotification = [] {
            if (auto service = CurrentPairService()) service->ScanPairsWithoutNotification();
        };
    }
    PairWatcher::SetWatchingEnabled(m_options.watchFolders);
    hooks.dirtyPairs = [] {
        auto service = CurrentPairService();
        return service ? service->GetDirtyPairs() : std::vector<int>{};
    };
    hooks.makeRetryScan = [](int shareId) -> std::unique_ptr<CTask> {
        // The remover found no unfinished task of the share a moment ago; one that the runner
        // has placed since (a scan it held while the pool was full) needs no retry beside it.
        if (GetTaskRunner().Pool().HasTaskForPair(shareId)) return nullptr;
        return CScanFoldersTask::MakeRetryScan(shareId);
    };
    InstallTaskRunner(std::make_shared<TaskRunner>(std::move(hooks), m_options.runnerTimings));
    SetSharePriorityLookup([](int shareId) -> std::optional<int> {
        auto service = CurrentPairService();
        auto pair = service ? service->GetPairById(shareId) : nullptr;
        if (!pair) return std::nullopt;
        return pair->m_syncPriority;
    });

    // Outcomes of file tasks reach the lists' files every few seconds, not only with a clean scan.
    InstallListCheckpoints(std::make_shared<ListCheckpoints>(SaveShareListCheckpoint, kListCheckpointInterval));

    // The service loads the shares and starts their watchers; they reach it once installed.
    InstallPairService(std::make_shared<CPairService>());

    if (m_options.watchMounts) {
        m_mountWatch = std::make_unique<platform::MountWatch>();
        std::string mountError;
        if (!m_mountWatch->Start(
                [] {
                    if (auto service = CurrentPairService()) service->ScanPairsFoldersAvailability();
                },
                &mountError)) {
            WriteLog(LogLevel::WARNING, "The mount table cannot be watched: %s", mountError);
        }
    }
    m_started = true;
    return true;
}

void Engine::SyncAllPairs() {
    if (auto service = CurrentPairService()) service->SyncAllPairs();
}

bool Engine::IsIdle() {
    TaskRunner& runner = GetTaskRunner();
    if (runner.Queue().Count() != 0 || runner.Pool().Count() != 0) return false;
    auto service = CurrentPairService();
    return !service || service->GetDirtyPairs().empty();
}

bool Engine::IsStuck() {
    auto service = CurrentPairService();
    if (!service) return false;
    TaskRunner& runner = GetTaskRunner();
    bool anyDirty = false;
    for (const auto& pair : service->GetPairs()) {
        const int id = pair->m_id;
        if (!pair->m_dirty) {
            if (runner.Queue().HasTaskForPair(id) || runner.Pool().HasTaskForPair(id)) return false;
            continue;
        }
        anyDirty = true;
        if (CScanFoldersTask::RetriesWithoutProgress(id) < kStuckAfterRetries) return false;
        if (!GetMessageService().HasMessagesForPair(id)) return false;
        // Only the next retry may wait (in the pool, out of its delay): anything else is work.
        if (runner.Queue().HasTaskForPair(id) || runner.Pool().HasBusyTaskForPair(id)) return false;
    }
    return anyDirty;
}

bool Engine::WaitUntilIdle(std::chrono::milliseconds timeout) {
    return Wait(timeout, /*endWhenStuck=*/false, {}) == WaitOutcome::Idle;
}

Engine::WaitOutcome Engine::WaitUntilIdleOrStuck(std::chrono::milliseconds timeout,
                                                 const std::function<bool()>& stopRequested) {
    return Wait(timeout, /*endWhenStuck=*/true, stopRequested);
}

Engine::WaitOutcome Engine::Wait(std::chrono::milliseconds timeout, bool endWhenStuck,
                                 const std::function<bool()>& stopRequested) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int idleInARow = 0;
    int stuckInARow = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // The remover submits retries right after it retires the last task: one idle look
        // is not enough to tell that nothing follows.
        if (StopSignals::Received() != 0 || (stopRequested && stopRequested())) return WaitOutcome::Interrupted;
        idleInARow = IsIdle() ? idleInARow + 1 : 0;
        if (idleInARow >= 2) return WaitOutcome::Idle;
        if (endWhenStuck) {
            stuckInARow = IsStuck() ? stuckInARow + 1 : 0;
            if (stuckInARow >= 2) return WaitOutcome::Stuck;
        }
        // Short: a one-shot command ends this much after its last task.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WaitOutcome::TimedOut;
}

void Engine::Stop() {
    if (!m_started) return;
    m_started = false;
    if (m_mountWatch) m_mountWatch->Stop();
    m_mountWatch.reset();
    StopTaskRunner();
    // The tasks have ended: what they recorded and no save holds yet is saved now.
    if (auto checkpoints = CurrentListCheckpoints()) {
        checkpoints->Stop();
        InstallListCheckpoints(nullptr);
    }
    // After the tasks: none of them parks a file any more. An open question is withdrawn.
    PasswordRequests().Stop();
    SetSharePriorityLookup({});
    EndPairService();
    if (!PairWatcher::WaitForAllWatchers(std::chrono::seconds(10)))
        WriteLog(LogLevel::WARNING, "A folder watcher did not end in time");
}

}  // namespace quorvane::app
