/*
 * Keeps the run-time state of one share so that the watcher, the service and the scan tasks can
 * use it from their own threads. Password, texts, file list and scan scope each sit behind their
 * own mutex and leave it as copies or shared pointers, so no caller reads them unlocked. Changes
 * flow through the scan scope: the watcher merges folders in, and a scan takes them all out at
 * once. The file list is loaded on first demand. A new password is also announced through one
 * process-wide hook.
 */
#include "shares/pair.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "platform/beneath.h"
#include "platform/file_system.h"
#include "sync/file_list.h"

namespace quorvane {
namespace {

std::mutex g_hookMutex;
std::function<void()> g_passwordChangedHook;

std::string ShareNameOrDerived(std::string shareName, const std::string& workingFolder) {
    return shareName.empty() ? Pair::DeriveShareName(workingFolder) : std::move(shareName);
}

}  // namespace

// The name is derived from m_workingFolder, not from the parameter, which has been moved from by
// then; this relies on m_workingFolder being declared before m_shareName.
Pair::Pair(std::string workingFolder, std::string exchangeFolder, std::string password, std::string shareName)
    : m_workingFolder(std::move(workingFolder)),
      m_exchangeFolder(std::move(exchangeFolder)),
      m_shareName(ShareNameOrDerived(std::move(shareName), m_workingFolder)),
      m_password(std::move(password)) {}

Pair::Pair(std::int32_t id, std::int32_t reserved, std::int32_t scanPriority, std::int32_t syncPriority,
           std::string workingFolder, std::string exchangeFolder, std::string password,
           std::optional<std::string> shareName)
    : m_id(id),
      m_workingFolder(std::move(workingFolder)),
      m_exchangeFolder(std::move(exchangeFolder)),
      // A stored empty name stays empty; only a record without a name field derives one.
      m_shareName(shareName ? std::move(*shareName) : DeriveShareName(m_workingFolder)),
      m_reserved(reserved),
      m_scanPriority(scanPriority),
      m_syncPriority(syncPriority),
      m_password(std::move(password)) {}

// This can run on the watcher thread itself, when the pointer it locked for a change was the last
// owner; PairWatcher::Stop then detaches instead of joining.
Pair::~Pair() { StopChangeWathcing(); }

// "/home/ann/Docs" gives "Docs", "Docs" stays "Docs", and a path ending in '/' gives an empty
// name.
std::string Pair::DeriveShareName(const std::string& workingFolder) {
    const auto pos = workingFolder.rfind('/');
    return pos == std::string::npos ? workingFolder : workingFolder.substr(pos + 1);
}

// The mutex is held through the whole load, so a second caller waits and then gets the same list.
// IsPlaced takes no lock, so the load can call it meanwhile.
std::shared_ptr<CFilesList> Pair::GetFilesList(const IInterrupted* interrupter) {
    std::lock_guard lock(m_filesListMutex);
    // A list whose file could not be read is read again at every call, until it can be: a file that
    // is back or readable again (permissions mended, descriptors free again) is taken up by the next
    // scan. Those still holding the failed list keep it; it never saves.
    if (!m_pFilesList || m_pFilesList->LoadFailed()) {
        auto list = std::make_shared<CFilesList>();
        // A missing file leaves the list empty: the first scan builds it.
        (void)list->LoadList(m_id, interrupter, [this](const JournalPlacement& placed) { return IsPlaced(placed); });
        // Stored only after LoadList returns, so GetLoadedFilesList never hands out a list still
        // on its first load.
        m_pFilesList = std::move(list);
    }
    return m_pFilesList;
}

// Any step that fails counts as not placed.
bool Pair::IsPlaced(const JournalPlacement& placed) const {
    const platform::UniqueFd root = platform::OpenRoot(placed.exchangeSide ? m_exchangeFolder : m_workingFolder);
    if (!root) return false;
    const platform::UniqueFd folder = platform::OpenParentBeneath(root.Get(), placed.relative, false);
    if (!folder) return false;
    struct stat st {};
    const std::string name(platform::LastName(placed.relative));
    // A symbolic link at the name is examined itself and fails the regular-file test. Inode
    // numbers are unique only within one device, so both must match.
    return ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_dev) == placed.device &&
           static_cast<std::uint64_t>(st.st_ino) == placed.inode;
}

std::shared_ptr<CFilesList> Pair::GetLoadedFilesList() const {
    std::lock_guard lock(m_filesListMutex);
    return m_pFilesList;
}

std::string Pair::GetPassword() const {
    std::lock_guard lock(m_passwordMutex);
    return m_password;
}

void Pair::SetPassword(const std::string& password) {
    {
        std::lock_guard lock(m_passwordMutex);
        m_password = password;
    }
    std::function<void()> hook;
    {
        // The hook is copied and then called with neither mutex held, so it may take locks of its
        // own or replace the hook. Locks of the caller still apply: SetNewPassword comes here
        // holding the service lock.
        std::lock_guard lock(g_hookMutex);
        hook = g_passwordChangedHook;
    }
    if (hook) hook();
}

void Pair::SetPasswordChangedHook(std::function<void()> hook) {
    std::lock_guard lock(g_hookMutex);
    g_passwordChangedHook = std::move(hook);
}

bool Pair::IsAvailable() const {
    return platform::IsDirectory(m_exchangeFolder) && platform::IsDirectory(m_workingFolder);
}

void Pair::SetSuspended(bool suspended) {
    if (suspended) {
        StopChangeWathcing();
    } else if (m_suspended) {
        // m_suspended still has its old value here, so clearing a flag that was not set starts
        // nothing.
        StartWatching();
    }
    m_suspended = suspended;
}

std::string Pair::GetSuspendReason() const {
    std::lock_guard lock(m_textMutex);
    return m_suspendReason;
}

void Pair::SetSuspendReason(std::string reason) {
    std::lock_guard lock(m_textMutex);
    m_suspendReason = std::move(reason);
}

void Pair::AddToScanScope(const ScanScope& scope) {
    std::lock_guard lock(m_scopeMutex);
    m_scanScope.Merge(scope);
}

ScanScope Pair::TakeScanScope() {
    std::lock_guard lock(m_scopeMutex);
    // Reading and emptying happen under one lock: a folder added concurrently is in this result or
    // waits for the next take, and is never lost.
    return std::exchange(m_scanScope, ScanScope());
}

void Pair::NoteWholeScan() { m_wholeScanTime = std::chrono::steady_clock::now().time_since_epoch().count(); }

// The steady clock ignores changes of the system time. A mark made at 5 minutes and read at 12
// gives 7, which the service compares with its safety scan interval.
std::chrono::steady_clock::duration Pair::SinceWholeScan() const {
    return std::chrono::steady_clock::now().time_since_epoch() -
           std::chrono::steady_clock::duration(m_wholeScanTime.load());
}

std::string Pair::GetHeldText() const {
    std::lock_guard lock(m_textMutex);
    return m_heldText;
}

void Pair::SetHeldText(std::string text) {
    std::lock_guard lock(m_textMutex);
    m_heldText = std::move(text);
}

std::string Pair::GetListProblemText() const {
    std::lock_guard lock(m_textMutex);
    return m_listProblemText;
}

void Pair::SetListProblemText(std::string text) {
    std::lock_guard lock(m_textMutex);
    m_listProblemText = std::move(text);
}

}  // namespace quorvane
