#include "sync/task.h"

#include <zlib.h>

#include <memory>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "core/text.h"

namespace quorvane {
namespace {

std::mutex g_lookupMutex;
std::shared_ptr<const SharePriorityLookup> g_lookup;

std::shared_ptr<const SharePriorityLookup> CurrentLookup() {
    std::lock_guard lock(g_lookupMutex);
    return g_lookup;
}

}  // namespace

std::uint32_t TaskIdentity(std::string_view identityText) {
    const std::string units = core::Utf8ToUtf16LE(identityText);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // Identity texts are short; a single call covers them (uInt holds 4 GiB).
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(units.data()), static_cast<uInt>(units.size()));
    return static_cast<std::uint32_t>(crc);
}

CTask::CTask(int shareId, int priority, std::uint32_t startDelayMs)
    : m_priority(priority), m_startDelayMs(startDelayMs), m_shareId(shareId) {
    WriteLog(LogLevel::DEBUG, "->Created Task for pair %d", shareId);
}

void CTask::Stop() {
    m_run.store(false, std::memory_order_release);
    // Taken so that a thread about to wait sees the flag or gets the signal.
    { std::lock_guard lock(m_stopMutex); }
    m_stopped.notify_all();
}

void CTask::WaitOutStartDelay(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_stopMutex);
    m_stopped.wait_for(lock, delay, [this] { return IsInterrupted(); });
}

CTask::~CTask() {
    // The runner joins every thread before it deletes a task; this only guards against a
    // task destroyed some other way while its thread still runs.
    if (m_thread.joinable()) {
        Stop();
        if (m_thread.get_id() != std::this_thread::get_id()) {
            m_thread.join();
        } else {
            m_thread.detach();
        }
    }
}

void SetSharePriorityLookup(SharePriorityLookup lookup) {
    auto shared = lookup ? std::make_shared<const SharePriorityLookup>(std::move(lookup)) : nullptr;
    std::lock_guard lock(g_lookupMutex);
    g_lookup = std::move(shared);
}

CSyncFileObjTask::CSyncFileObjTask(int shareId, std::string fileName, std::uint32_t identity, int priority,
                                   std::uint32_t startDelayMs)
    : CTask(shareId, priority, startDelayMs), m_fileName(std::move(fileName)), m_identity(identity) {}

int CSyncFileObjTask::GetPriority() const {
    if (m_priority != kPriorityFromShare) return m_priority;
    const auto lookup = CurrentLookup();
    if (!lookup) return kPriorityFromShare;
    return (*lookup)(GetShareId()).value_or(kPriorityFromShare);
}

}  // namespace quorvane
