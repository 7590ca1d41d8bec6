#include "sync/password_requests.h"

#include <algorithm>

#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/text.h"
#include "crypto/file_obj_encryption.h"
#include "platform/thread_name.h"
#include "shares/pair.h"
#include "shares/pair_service.h"
#include "sync/file_list.h"
#include "sync/file_tasks.h"
#include "sync/scan_folders_task.h"
#include "sync/task_runner.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

// Passwords are handed to the engine as at most 99 bytes.
constexpr std::size_t kPasswordBytes = 99;
constexpr std::size_t kPromptLength = 1000;

std::string Cut(std::string password) {
    if (password.size() > kPasswordBytes) password.resize(kPasswordBytes);
    return password;
}

CPasswordRequests::Hooks EngineHooks() {
    CPasswordRequests::Hooks hooks;
    hooks.currentPassword = [](int shareId) -> std::optional<std::string> {
        auto service = CurrentPairService();
        auto pair = service ? service->GetPairById(shareId) : nullptr;
        if (!pair) return std::nullopt;
        return pair->GetPassword();
    };
    hooks.checkPassword = [](const platform::RootedPath& source, const std::string& password) {
        return CFileObjEncryption::CheckPassword(source, password);
    };
    hooks.storePassword = [](int shareId, const std::string& password) {
        if (auto service = CurrentPairService()) service->SetNewPassword(shareId, password);
    };
    hooks.retry = [](int shareId) {
        // The parked files are pending in the list: a retry scan takes them up as they are now,
        // wherever they lie.
        if (auto service = CurrentPairService()) {
            service->SetDirtyPair(shareId, true);
            if (auto pair = service->GetPairById(shareId)) pair->AddToScanScope(ScanScope::Everything());
        }
        SubmitTask(std::make_unique<CScanFoldersTask>(shareId, ScanDirtyRetry));
    };
    hooks.fail = [](int shareId, const WaitingDecryption& file) {
        const std::string source = file.source.Full();
        WriteLog(LogLevel::ERROR, "Cannot decrypt file %s", source);
        auto service = CurrentPairService();
        auto pair = service ? service->GetPairById(shareId) : nullptr;
        // Once: a decryption of the same file may have been refused at the same time. What it means
        // for the share is told once as well, however many files came with that password.
        GetMessageService().PostTextOnce(shareId, MessageError, DecryptFailureText(source, FileFailure::WrongPassword));
        if (pair)
            GetMessageService().PostTextOnce(shareId, MessageWarning,
                                             core::OtherPasswordHint(shareId, pair->m_shareName));
        if (!pair) return;
        if (auto list = pair->GetFilesList(nullptr)) (void)list->SetFileState(file.fileName, FileState::DecryptFailed);
        service->SetDirtyPair(shareId, true);
    };
    hooks.sink = [] { return GetMessageService().MessageSink(); };
    hooks.codePage = [](int shareId) {
        auto service = CurrentPairService();
        return service ? service->PasswordCodePageOf(shareId) : 0;
    };
    return hooks;
}

}  // namespace

CPasswordRequests::CPasswordRequests() : CPasswordRequests(EngineHooks()) {}

CPasswordRequests::CPasswordRequests(Hooks hooks) : m_hooks(std::move(hooks)) {}

CPasswordRequests::~CPasswordRequests() { Stop(); }

CPasswordRequests::Step CPasswordRequests::StepAside(int shareId, std::string& password, WaitingDecryption file) {
    std::lock_guard lock(m_mutex);
    const std::optional<std::string> current = m_hooks.currentPassword(shareId);
    // A share that is gone has nothing to ask for; the file stays as it is.
    if (!current) return Step::Wait;
    if (Cut(*current) != password) {
        password = Cut(*current);
        return Step::TryAgain;
    }
    if (const auto declined = m_declined.find(shareId); declined != m_declined.end() && declined->second == password)
        return Step::Fail;
    // While the program ends nothing is asked; the file stays pending for the next run.
    if (m_stopping) return Step::Wait;
    auto [it, added] = m_requests.try_emplace(shareId);
    Request& request = it->second;
    if (added) {
        request.password = password;
        m_queue.push_back(shareId);
    }
    const std::string name = file.fileName;
    if (request.files.insert_or_assign(name, std::move(file)).second) request.order.push_back(name);
    if (!m_thread.joinable()) m_thread = platform::StartNamedThread("qrv-passwords", [this] { Run(); });
    m_changed.notify_all();
    return Step::Wait;
}

bool CPasswordRequests::IsWaiting(int shareId, const std::string& password) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(shareId);
    return it != m_requests.end() && it->second.password == password;
}

std::size_t CPasswordRequests::WaitingCount(int shareId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(shareId);
    return it == m_requests.end() ? 0 : it->second.files.size();
}

void CPasswordRequests::Withdraw(int shareId) {
    std::lock_guard lock(m_mutex);
    if (m_open.shareId == shareId && m_open.withdrawal) m_open.withdrawal->Withdraw();
    DropLocked(shareId);
}

void CPasswordRequests::ForgetDeclined(int shareId) {
    std::lock_guard lock(m_mutex);
    m_declined.erase(shareId);
}

void CPasswordRequests::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        if (m_open.withdrawal) m_open.withdrawal->Withdraw();
        thread = std::move(m_thread);
        m_changed.notify_all();
    }
    if (thread.joinable()) thread.join();
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_queue.clear();
    m_declined.clear();
    m_stopping = false;
}

void CPasswordRequests::DropLocked(int shareId) {
    m_requests.erase(shareId);
    std::erase(m_queue, shareId);
}

void CPasswordRequests::Run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_queue.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const int shareId = m_queue.front();
        if (!m_requests.contains(shareId)) {
            m_queue.pop_front();
            continue;
        }
        Ask(lock, shareId);
    }
}

void CPasswordRequests::Ask(std::unique_lock<std::mutex>& lock, int shareId) {
    std::vector<WaitingDecryption> probes;
    std::string prompt;
    {
        const Request& request = m_requests.at(shareId);
        for (const auto& name : request.order) probes.push_back(request.files.at(name));
        const std::string first =
            request.hint.empty() ? core::FormatText("Wrong encryption password for file %s", probes.front().shownPath)
                                 : request.hint;
        prompt = std::string(core::TruncateCodePoints(first + "\nPlease enter new password", kPromptLength));
    }
    auto withdrawal = std::make_shared<PromptWithdrawal>();
    m_open = Open{shareId, withdrawal};
    lock.unlock();

    std::string typed;
    bool answered = false;
    if (m_hooks.currentPassword(shareId)) {
        auto sink = m_hooks.sink ? m_hooks.sink() : nullptr;
        const int codePage = m_hooks.codePage ? m_hooks.codePage(shareId) : 0;
        if (sink)
            answered = sink->AskSharePassword(PasswordQuestion{shareId, prompt, 100, withdrawal, codePage}, typed);
    }
    typed = Cut(std::move(typed));
    if (answered && !withdrawal->IsWithdrawn()) {
        // Tried on every file waiting now: more may have joined while the question was open.
        lock.lock();
        if (const auto it = m_requests.find(shareId); it != m_requests.end()) {
            probes.clear();
            for (const auto& name : it->second.order) probes.push_back(it->second.files.at(name));
        }
        lock.unlock();
    }
    // The answer is tried on the files before it is stored: a guess that opens none of them would
    // make every later upload of the share unreadable for the other computers. One file that
    // opens is enough (a damaged file refuses every password); a refusal is told of the first
    // file that refused.
    int verdict = kEncryptionFailed;
    const WaitingDecryption* tried = nullptr;
    if (answered && !withdrawal->IsWithdrawn()) {
        for (const auto& probe : probes) {
            const int result = m_hooks.checkPassword(probe.source, typed);
            if (result == kEncryptionSuccess) {
                verdict = result;
                break;
            }
            if (result == kEncryptionWrongPassword && verdict != kEncryptionWrongPassword) {
                verdict = result;
                tried = &probe;
            }
        }
    }

    lock.lock();
    m_open = Open{};
    const auto it = m_requests.find(shareId);
    // Withdrawn meanwhile: the request is gone (or the program ends).
    if (withdrawal->IsWithdrawn() || it == m_requests.end()) {
        core::WipeSecret(typed);
        return;
    }
    if (answered && verdict == kEncryptionWrongPassword) {
        WriteLog(LogLevel::INFO, "The password given for share %d does not open %s", shareId, tried->source.Full());
        it->second.hint = core::FormatText("The password does not open file %s", tried->shownPath);
        core::WipeSecret(typed);
        return;  // asked again
    }
    Request request = std::move(it->second);
    DropLocked(shareId);
    if (!answered) m_declined[shareId] = request.password;
    if (answered && verdict == kEncryptionSuccess) {
        // Stored under the requests' lock: a decryption that fails with the old password from now
        // on finds the new one instead of opening a new request.
        m_hooks.storePassword(shareId, typed);
    }
    core::WipeSecret(typed);
    lock.unlock();
    if (answered) {
        // Opened, or no parked file could tell (gone or damaged meanwhile): a scan looks again.
        m_hooks.retry(shareId);
    } else {
        for (const auto& name : request.order) m_hooks.fail(shareId, request.files.at(name));
    }
    lock.lock();
}

CPasswordRequests& PasswordRequests() {
    static CPasswordRequests requests;
    return requests;
}

}  // namespace quorvane
