#include "shares/folder_watcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include "core/format.h"
#include "core/log.h"
#include "platform/file_system_type.h"
#include "platform/folder_change_watch.h"
#include "platform/thread_name.h"
#include "shares/pair.h"
#include "sync/scan_folders_task.h"
#include "sync/task_runner.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

// Every watcher thread of the process, so that the program can wait for them at exit.
// Never destroyed: a detached watcher thread may still be ending while the process exits.
struct LiveWatchers {
    std::mutex mutex;
    std::condition_variable changed;
    int threads = 0;
};
LiveWatchers& Live() {
    static auto* live = new LiveWatchers;
    return *live;
}

void WatcherThreadEnded() {
    std::lock_guard lock(Live().mutex);
    --Live().threads;
    Live().changed.notify_all();
}

}  // namespace

struct PairWatcher::State {
    std::atomic<bool> keepWatching{true};
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
    // Set by the thread while it watches; Stop wakes its wait through it.
    std::unique_ptr<platform::FolderChangeWatch> watch;
};

namespace {

// ProcessChangeEvent for the watcher thread. Building the scan asks for the pair service's lock,
// which a thread that is stopping this watcher may hold, and that stop gives up after its bound;
// a watcher that was stopped meanwhile drops the scan (the pair stays dirty, so nothing is lost)
// instead of asking for a scan after a pause, a suspension or a removal.
void ReactToChange(Pair& pair, const ScanScope& where, const std::atomic<bool>& keepWatching) {
    // Where first: a scan that sees the count grow finds the folders waiting for it.
    pair.AddToScanScope(where);
    ++pair.m_changesNoticed;
    pair.m_dirty = true;
    TaskRunner& runner = GetTaskRunner();
    // The queue first: the runner moves a task from the queue into the pool, so a task that moves
    // between the two looks is seen by the second one.
    if (runner.Queue().HasTaskForPair(pair.m_id)) return;
    // A retry backing off from a lasting problem would hold a new edit back for minutes: the
    // scan asked for here replaces it (same identity), and the back-off goes on after it.
    if (runner.Pool().HasBusyTaskForPair(pair.m_id)) return;
    auto scan = std::make_unique<CScanFoldersTask>(pair.m_id, ScanOnChange);
    if (!keepWatching) return;
    SubmitTask(std::move(scan));
}

// The user is told once per share and run that its folders are rescanned instead of watched.
void NoteWatchBudgetReached(const std::weak_ptr<Pair>& weakPair, int pairId) {
    static std::mutex mutex;
    static std::set<std::string> noted;  // working folders
    auto pair = weakPair.lock();
    if (!pair) return;
    pair->m_missesChanges = true;
    WriteLog(LogLevel::INFO, "Pair %d has more folders than its watch budget: rescanned every minute as well", pairId);
    {
        std::lock_guard lock(mutex);
        if (!noted.insert(pair->m_workingFolder).second) return;
    }
    GetMessageService().PostText(
        pairId, MessageInformation,
        core::FormatText("The folders of \"%s\" hold too many sub-folders to watch them all; changes are looked for "
                         "every minute instead.",
                         pair->m_shareName));
}

void NotWatchable(const std::weak_ptr<Pair>& weakPair, const std::string& workingFolder) {
    WriteLog(LogLevel::INFO, "Pair %s is NOT watchable", workingFolder);
    if (auto pair = weakPair.lock()) pair->m_watchable = false;
}

void WatchThread(std::shared_ptr<PairWatcher::State> state, std::weak_ptr<Pair> weakPair, int pairId,
                 std::string workingFolder, std::string exchangeFolder) {
    using platform::FolderChangeWatch;
    platform::FolderWatchFailure failure;
    auto watch = FolderChangeWatch::Create({workingFolder, exchangeFolder}, &failure);
    if (!watch) {
        if (failure.root == 0) {
            WriteLog(LogLevel::ERROR, "Pair::CWatchChangesThreadEntryPoint: Cannot set watcher on working folder: %s",
                     workingFolder);
            WriteLog(LogLevel::INFO, "Pair %s is NOT watchable", workingFolder);
        } else {
            WriteLog(LogLevel::INFO, "Pair %s is NOT watchable", workingFolder);
            WriteLog(LogLevel::ERROR, "Pair::CWatchChangesThreadEntryPoint: Cannot set watcher on encrypted folder: %s",
                     exchangeFolder);
        }
        WriteLog(LogLevel::ERROR, "Pair %d cannot be watched: %s %s", pairId,
                 platform::FolderWatchErrorText(failure.error), failure.message);
        if (auto pair = weakPair.lock()) pair->m_watchable = false;
    } else {
        // Changes that a FUSE cloud brings from other computers raise no event: such a share is
        // rescanned periodically besides being watched.
        const bool onFuse = platform::IsOnFuseFileSystem(workingFolder) || platform::IsOnFuseFileSystem(exchangeFolder);
        if (onFuse)
            WriteLog(LogLevel::INFO, "Pair %d lies on a FUSE file system: rescanned every minute as well", pairId);
        // Set only once both folders are watched, so that a share whose watcher fails is never
        // seen watchable in between (a stop on request leaves it set).
        if (auto pair = weakPair.lock()) {
            pair->m_missesChanges = onFuse;
            pair->m_watchable = true;
        }
        FolderChangeWatch* active = watch.get();
        bool budgetReached = false;
        auto checkBudget = [&] {
            if (budgetReached || !active->BudgetReached()) return;
            budgetReached = true;
            NoteWatchBudgetReached(weakPair, pairId);
        };
        checkBudget();
        {
            std::lock_guard lock(state->mutex);
            state->watch = std::move(watch);
        }
        WriteLog(LogLevel::DEBUG, "Pair::CWatchChangesThreadEntryPoint: Start watching for changes... for pair %d",
                 pairId);
        while (state->keepWatching) {
            const auto result = active->Wait(PairWatcher::kWaitStep);
            using Kind = FolderChangeWatch::WaitResult::Kind;
            if (result.kind == Kind::Timeout) {
                if (!state->keepWatching) {
                    WriteLog(LogLevel::DEBUG, "Pair::CWatchChangesThreadEntryPoint: Watching is interrupted");
                    break;
                }
                continue;
            }
            if (result.kind == Kind::Stopped || !state->keepWatching) break;
            if (result.kind == Kind::Failed) {
                // What changed before the failure was not all reported.
                if (auto pair = weakPair.lock()) pair->AddToScanScope(ScanScope::Everything());
                NotWatchable(weakPair, workingFolder);
                WriteLog(LogLevel::ERROR,
                         "Pair::CWatchChangesThreadEntryPoint: FindNextChangeNotification function failed for pair %d",
                         pairId);
                WriteLog(LogLevel::ERROR, "Pair %d: %s %s", pairId,
                         platform::FolderWatchErrorText(result.failure.error), result.failure.message);
                break;
            }
            checkBudget();
            auto pair = weakPair.lock();
            if (!pair) break;
            ReactToChange(*pair, ScopeOfChange(result), state->keepWatching);
            if (result.root == 0) {
                WriteLog(LogLevel::DEBUG, "Pair::CWatchChangesThreadEntryPoint: Changes in Working folder for pair %d",
                         pairId);
            } else {
                WriteLog(LogLevel::DEBUG,
                         "Pair::CWatchChangesThreadEntryPoint: Changes in the encrypted folder for pair %d", pairId);
            }
        }
        std::unique_ptr<FolderChangeWatch> finished;
        {
            std::lock_guard lock(state->mutex);
            finished = std::move(state->watch);
        }
    }
    WriteLog(LogLevel::INFO, "Pair::CWatchChangesThreadEntryPoint: Watching for changes is stoped now for pair %d",
             pairId);
    {
        std::lock_guard lock(state->mutex);
        state->ended = true;
    }
    state->endedChanged.notify_all();
}

}  // namespace

PairWatcher::PairWatcher(std::weak_ptr<Pair> pair, int pairId, std::string workingFolder, std::string exchangeFolder)
    : m_state(std::make_shared<State>()) {
    {
        std::lock_guard lock(Live().mutex);
        ++Live().threads;
    }
    try {
        m_thread =
            platform::StartNamedThread("qrv-watch", [state = m_state, pair, pairId, working = std::move(workingFolder),
                                                     exchange = std::move(exchangeFolder)]() mutable {
                WatchThread(state, std::move(pair), pairId, std::move(working), std::move(exchange));
                state.reset();
                WatcherThreadEnded();
            });
    } catch (const std::system_error& error) {
        // No thread: the pair is left as after a failed set-up (not watchable, rescanned instead).
        WriteLog(LogLevel::ERROR, "Pair %d cannot be watched: no thread: %s", pairId, error.what());
        if (auto owner = pair.lock()) owner->m_watchable = false;
        WatcherThreadEnded();
    }
}

PairWatcher::~PairWatcher() { Stop(kStopWait); }

void PairWatcher::Stop(std::chrono::milliseconds wait) {
    if (!m_thread.joinable()) return;
    m_state->keepWatching = false;
    std::unique_lock lock(m_state->mutex);
    if (m_state->watch) m_state->watch->Stop();
    // The last owner of a pair (or of the pair service) may be the watcher thread itself: it
    // cannot wait for itself, and ends on its own once this call returns.
    const bool self = m_thread.get_id() == std::this_thread::get_id();
    const bool ended = !self && m_state->endedChanged.wait_for(lock, wait, [&] { return m_state->ended; });
    lock.unlock();
    if (ended) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

bool PairWatcher::WaitForAllWatchers(std::chrono::milliseconds timeout) {
    std::unique_lock lock(Live().mutex);
    return Live().changed.wait_for(lock, timeout, [] { return Live().threads == 0; });
}

ScanScope ScopeOfChange(const platform::FolderChangeWatch::WaitResult& result) {
    if (result.everything) return ScanScope::Everything();
    ScanScope scope;
    for (const auto& folder : result.folders) scope.AddFolder(folder.relative, folder.withSubfolders);
    return scope;
}

void ProcessChangeEvent(Pair& pair) {
    static const std::atomic<bool> kWatching{true};
    ReactToChange(pair, ScanScope::Everything(), kWatching);
}

}  // namespace quorvane
