#include "sync/list_checkpoints.h"

#include <algorithm>

#include "core/log.h"
#include "platform/disk_flush.h"
#include "platform/thread_name.h"
#include "shares/pair.h"
#include "shares/pair_service.h"
#include "sync/file_list.h"

namespace quorvane {
namespace {

// A save that took d is followed by the next one no sooner than this many times d: writing a
// large list takes at most a thousandth of the time, however often its files change, so that a
// change costs about as much in a share of a million files as in one of a hundred. The list then
// lags behind the journal for longer (a power cut costs at most needless backups of files changed
// again meanwhile, never a file); the wait is kept within kLongestSpacing all the same.
constexpr int kSpacingFactor = 1000;
constexpr std::chrono::minutes kLongestSpacing{10};

std::mutex g_installedMutex;
std::shared_ptr<ListCheckpoints> g_installed;

}  // namespace

ListCheckpoints::ListCheckpoints(std::function<void(int)> save, std::chrono::milliseconds interval)
    : m_save(std::move(save)), m_interval(interval), m_thread(platform::StartNamedThread("qrv-checkpoints", [this] { Loop(); })) {}

ListCheckpoints::~ListCheckpoints() { Stop(); }

void ListCheckpoints::Note(int shareId) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_owed.contains(shareId)) return;
        const auto now = Clock::now();
        const auto allowed = m_nextAllowed.find(shareId);
        m_owed[shareId] = allowed == m_nextAllowed.end() ? now : std::max(now, allowed->second);
    }
    m_wake.notify_one();
}

void ListCheckpoints::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable()) return;
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void ListCheckpoints::Loop() {
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_stopping) break;
        if (m_owed.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto next = std::min_element(m_owed.begin(), m_owed.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (Clock::now() < next->second) {
            m_wake.wait_until(lock, next->second);
            continue;
        }
        const int shareId = next->first;
        m_owed.erase(next);
        lock.unlock();
        const auto started = Clock::now();
        m_save(shareId);
        const auto took = Clock::now() - started;
        lock.lock();
        const Clock::duration longest = std::max<Clock::duration>(m_interval, kLongestSpacing);
        m_nextAllowed[shareId] = Clock::now() + std::clamp<Clock::duration>(took * kSpacingFactor, m_interval, longest);
    }
    // A clean stop saves what is owed without waiting for its turn.
    std::map<int, Clock::time_point> owed;
    owed.swap(m_owed);
    lock.unlock();
    for (const auto& [shareId, due] : owed) m_save(shareId);
}

void InstallListCheckpoints(std::shared_ptr<ListCheckpoints> checkpoints) {
    std::lock_guard lock(g_installedMutex);
    g_installed = std::move(checkpoints);
}

std::shared_ptr<ListCheckpoints> CurrentListCheckpoints() {
    std::lock_guard lock(g_installedMutex);
    return g_installed;
}

void NoteListOutcome(int shareId) {
    if (auto checkpoints = CurrentListCheckpoints()) checkpoints->Note(shareId);
}

bool FlushShareFolders(const Pair& pair) {
    for (const std::string* folder : {&pair.m_workingFolder, &pair.m_exchangeFolder}) {
        if (!platform::FlushFileSystemOf(*folder)) {
            WriteLog(LogLevel::ERROR, "The folder %s of pair %d cannot be flushed to disk, error: %d", *folder,
                     pair.m_id, errno);
            return false;
        }
    }
    return true;
}

void SaveShareListCheckpoint(int shareId) {
    auto service = CurrentPairService();
    std::shared_ptr<Pair> pair = service ? service->GetPairById(shareId) : nullptr;
    if (!pair) return;
    std::shared_ptr<CFilesList> list = pair->GetLoadedFilesList();
    if (!list || !list->IsChanged()) return;
    // As a clean scan saves: the folders first, so that the list never names a version that a
    // power cut could still take from them.
    // A share removed meanwhile keeps no list: its id may be given to a new share.
    if (service->GetPairById(shareId) != pair) return;
    if (list->SaveList(shareId, [&pair] { return FlushShareFolders(*pair); }))
        WriteLog(LogLevel::DEBUG, "The list of pair %d was saved while work goes on", shareId);
}

}  // namespace quorvane
