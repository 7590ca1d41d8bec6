/*
 * Takes reports from any thread, shows them through the message sink, writes them to the log and
 * keeps errors and warnings in a list. Changes to that list then drive the tray icon and the
 * errors menu. The list and the two sink pointers have separate mutexes, and sinks are called with
 * neither held, so a sink may call back into the service. PromptWithdrawal stands apart: it pairs
 * a flag with a descriptor to wake a waiting prompt.
 */
#include "ui/message_service.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/log.h"
#include "core/text.h"

namespace quorvane {

// The counter starts at 0, so poll() does not report the descriptor readable before Withdraw. If
// eventfd fails, the handle is -1.
PromptWithdrawal::PromptWithdrawal() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PromptWithdrawal::~PromptWithdrawal() {
    if (m_handle >= 0) ::close(m_handle);
}

void PromptWithdrawal::Withdraw() {
    // The flag is set before the write, so a waiter woken by the descriptor already finds
    // IsWithdrawn true. The exchange lets only the first call go on to write.
    if (m_withdrawn.exchange(true) || m_handle < 0) return;
    // An eventfd takes an 8-byte integer and adds it to its counter; a counter above 0 makes it
    // readable.
    const std::uint64_t one = 1;
    (void)!::write(m_handle, &one, sizeof one);
}

void CMessageList::Add(MessagePtr message) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(std::move(message));
}

// The wildcard -1 works only here. In RemoveText and Contains, -1 matches just the messages whose
// own share is -1.
std::size_t CMessageList::Remove(int type, int shareId) {
    std::lock_guard lock(m_mutex);
    const auto before = m_messages.size();
    std::erase_if(m_messages,
                  [&](const MessagePtr& m) { return m->Type() == type && (shareId == -1 || m->ShareId() == shareId); });
    return before - m_messages.size();
}

std::size_t CMessageList::RemoveText(int type, int shareId, std::string_view text) {
    std::lock_guard lock(m_mutex);
    return std::erase_if(m_messages, [&](const MessagePtr& m) {
        return m->Type() == type && m->ShareId() == shareId && m->Text() == text;
    });
}

// Search and insertion share one lock; with a separate Contains and Add, two threads could both
// find the message missing and list it twice.
bool CMessageList::AddUnlessListed(MessagePtr message) {
    std::lock_guard lock(m_mutex);
    const bool listed = std::any_of(m_messages.begin(), m_messages.end(), [&](const MessagePtr& m) {
        return m->Type() == message->Type() && m->ShareId() == message->ShareId() && m->Text() == message->Text();
    });
    if (!listed) m_messages.push_back(std::move(message));
    return !listed;
}

bool CMessageList::Contains(int type, int shareId, std::string_view text) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_messages.begin(), m_messages.end(), [&](const MessagePtr& m) {
        return m->Type() == type && m->ShareId() == shareId && m->Text() == text;
    });
}

bool CMessageList::HasMessagesForPair(int shareId) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [&](const MessagePtr& m) { return m->ShareId() == shareId && m->Type() == MessageError; });
}

std::size_t CMessageList::Count() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

std::size_t CMessageList::ErrorCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_messages.begin(), m_messages.end(),
                                                  [](const MessagePtr& m) { return m->Type() == MessageError; }));
}

// Copies the pointers, so the caller can walk them without the lock, and a message removed
// meanwhile stays alive in the copy.
std::vector<MessagePtr> CMessageList::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Information ends after being announced and is never listed. Other types are listed after the
// sink has shown them, and NoteListed comes last so that the menu is redrawn with the new message
// in the list.
void CMessageService::PostText(int shareId, int type, std::string text) {
    text = std::string(core::TruncateCodePoints(text, 999));
    auto message = std::make_shared<const CMessage>(type, shareId, std::move(text));
    Announce(message);
    if (type == MessageInformation) return;
    m_messages.Add(message);
    NoteListed(type);
}

void CMessageService::PostTextOnce(int shareId, int type, std::string text) {
    // Cut before comparing: a text of 1200 characters would otherwise never equal its listed form
    // of 999, and would be listed again each time.
    text = std::string(core::TruncateCodePoints(text, 999));  // as the list keeps it
    // Information is not listed, so there is nothing to compare with and it is shown each time.
    if (type == MessageInformation) return PostText(shareId, type, std::move(text));
    auto message = std::make_shared<const CMessage>(type, shareId, std::move(text));
    // Checked and listed in one step: two tasks may report the same file at the same moment.
    if (!m_messages.AddUnlessListed(message)) return;
    Announce(message);
    NoteListed(type);
}

// Without a sink the message still reaches the log. Its text is passed as an argument, not as the
// format, so a percent sign in it does no harm.
void CMessageService::Announce(const MessagePtr& message) {
    if (auto sink = MessageSink()) sink->ShowMessage(message);
    WriteLog(message->Type() == MessageError     ? LogLevel::ERROR
             : message->Type() == MessageWarning ? LogLevel::WARNING
                                                 : LogLevel::INFO,
             "[MESSAGE] - %s", message->Text());
}

// A warning redraws the menu but leaves the icon as it is.
void CMessageService::NoteListed(int type) {
    if (type == MessageError) ChangeTrayIcon(TrayErrors);
    if (auto sink = MessageSink()) sink->UpdateErrorsMenu();
}

void CMessageService::RemoveMessages(int type, int shareId) {
    m_messages.Remove(type, shareId);
    ShowWhenListEmpty();
}

void CMessageService::RemoveMessageText(int type, int shareId, std::string_view text) {
    // When nothing matched, the icon and the menu are left alone.
    if (m_messages.RemoveText(type, shareId, text) != 0) ShowWhenListEmpty();
}

void CMessageService::ShowWhenListEmpty() {
    // Judged by errors alone, so warnings may still be listed when the icon changes.
    if (m_messages.ErrorCount() != 0) return;
    ChangeTrayIcon(TrayIdle);
    if (auto sink = MessageSink()) sink->UpdateErrorsMenu();
}

void CMessageService::SetPaused(bool paused) {
    m_paused = paused;
    if (paused) {
        ChangeTrayIcon(TrayPaused);
    } else {
        // Errors listed before or during the pause are still there, so resuming brings back the
        // error icon for them.
        ChangeTrayIcon(m_messages.ErrorCount() != 0 ? TrayErrors : TrayIdle);
    }
}

bool CMessageService::IsPaused() const { return m_paused.load(); }

bool CMessageService::HasMessagesForPair(int shareId) const { return m_messages.HasMessagesForPair(shareId); }

std::size_t CMessageService::MessageCount() const { return m_messages.ErrorCount(); }

void CMessageService::SetTrayIconSink(std::shared_ptr<IChangeTrayIcon> sink) {
    std::lock_guard lock(m_sinkMutex);
    m_traySink = std::move(sink);
}

void CMessageService::SetMessageSink(std::shared_ptr<IShowMessage> sink) {
    std::lock_guard lock(m_sinkMutex);
    m_messageSink = std::move(sink);
}

// Returns a copy of the pointer made under the lock. The sink stays alive for the caller even if
// SetMessageSink replaces it during the call.
std::shared_ptr<IShowMessage> CMessageService::MessageSink() const {
    std::lock_guard lock(m_sinkMutex);
    return m_messageSink;
}

std::shared_ptr<IChangeTrayIcon> CMessageService::TraySink() const {
    std::lock_guard lock(m_sinkMutex);
    return m_traySink;
}

void CMessageService::ChangeTrayIcon(TrayState state) const {
    if (auto sink = TraySink()) sink->ChangeTrayIcon(state);
}

// The order of the tests is the precedence: a paused service with one listed error gives
// TrayErrors.
TrayState CMessageService::IdleTrayState() const {
    if (m_messages.ErrorCount() != 0) return TrayErrors;
    if (m_paused) return TrayPaused;
    return TrayIdle;
}

CMessageService& GetMessageService() {
    // Built at the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static CMessageService service;
    return service;
}

}  // namespace quorvane
