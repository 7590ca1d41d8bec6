#pragma once
// The message service: every report to the user goes through PostUserMessage. Errors
// stand in the message list until removed; the registered sinks show them.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace quorvane {

// Information is only shown; errors and warnings are also listed until they are taken back.
// Warnings (something the user should know, although nothing failed) do not count as errors:
// neither for the tray state nor for a share's state nor for a command's exit status.
enum MessageType : int { MessageInformation = 0, MessageWarning = 1, MessageError = 2 };
enum TrayState : int { TrayIdle = 0, TrayErrors = 1, TrayBusy = 2, TrayPaused = 3 };

class CMessage {
  public:
    CMessage(int type, int shareId, std::string text) : m_text(std::move(text)), m_type(type), m_shareId(shareId) {}
    const std::string& Text() const { return m_text; }
    int Type() const { return m_type; }
    int ShowTimeMs() const { return m_showTimeMs; }
    int ShareId() const { return m_shareId; }

  private:
    std::string m_text;
    int m_type;
    int m_showTimeMs = 5000;
    int m_shareId;
};

// Messages are immutable and shared: the list and a sink's popup request may hold the
// same message, and whichever lets go last frees it.
using MessagePtr = std::shared_ptr<const CMessage>;

class IChangeTrayIcon {
  public:
    virtual ~IChangeTrayIcon() = default;
    virtual void ChangeTrayIcon(TrayState state) = 0;
};

// Lets the engine take back a question it put to the user: a sink that waits for the user's answer
// also waits for this, and answers "no" once it is withdrawn. Withdrawing twice does no harm.
class PromptWithdrawal {
  public:
    PromptWithdrawal();
    ~PromptWithdrawal();
    PromptWithdrawal(const PromptWithdrawal&) = delete;
    PromptWithdrawal& operator=(const PromptWithdrawal&) = delete;

    void Withdraw();
    bool IsWithdrawn() const { return m_withdrawn.load(); }
    // A descriptor that poll() reports readable once the question is withdrawn (-1 when none
    // could be made: then only IsWithdrawn tells).
    int Handle() const { return m_handle; }

  private:
    std::atomic<bool> m_withdrawn{false};
    int m_handle = -1;
};

// A password the engine needs for a share's files: asked once per share, on a thread of its own.
struct PasswordQuestion {
    int shareId = -1;
    std::string prompt;
    std::size_t maxLength = 100;
    std::shared_ptr<PromptWithdrawal> withdrawal;  // never null
    // The code page in which the share's password is typed; 0: the program's.
    int codePage = 0;
};

class IShowMessage {
  public:
    virtual ~IShowMessage() = default;
    // Must not wait for the user: a popup is only requested here.
    virtual void ShowMessage(MessagePtr message) = 0;
    // Asks the user for a password; true with `password` filled, false when cancelled.
    virtual bool AskPassword(const std::string& prompt, std::string& password, std::size_t maxLength) = 0;
    // Asks for the password of a share's files. False when cancelled, when no one can be asked,
    // or once the question is withdrawn; a sink that can wait for the user must also wait for the
    // withdrawal. The default asks through AskPassword, which cannot be withdrawn.
    virtual bool AskSharePassword(const PasswordQuestion& question, std::string& password) {
        return AskPassword(question.prompt, password, question.maxLength);
    }
    virtual void UpdateErrorsMenu() = 0;
};

// The standing errors, in order of arrival; an error reported twice is listed twice.
class CMessageList {
  public:
    void Add(MessagePtr message);
    // Adds `message` unless one of the same type, share and text is listed; true when added.
    bool AddUnlessListed(MessagePtr message);
    // Removes the messages of `type` and share (-1: any share); returns how many went.
    std::size_t Remove(int type, int shareId);
    // Removes the messages of `type` and share that read exactly `text`.
    std::size_t RemoveText(int type, int shareId, std::string_view text);
    // True when a message of `type` and share that reads exactly `text` is listed.
    bool Contains(int type, int shareId, std::string_view text) const;
    // True when an error (not a warning) of the share is listed.
    bool HasMessagesForPair(int shareId) const;
    std::size_t Count() const;
    std::size_t ErrorCount() const;
    std::vector<MessagePtr> Snapshot() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<MessagePtr> m_messages;
};

class CMessageService {
  public:
    CMessageService() = default;
    CMessageService(const CMessageService&) = delete;
    CMessageService& operator=(const CMessageService&) = delete;

    // Formats `format` (usually a catalogue text) with the arguments; a format that does not
    // fit its arguments is shown as it stands. The text is cut to 999 characters.
    template <typename... Args>
    void PostUserMessage(int shareId, int type, std::string_view format, const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            PostText(shareId, type, std::string(format));
        } else {
            PostText(shareId, type, core::FormatText(format, args...));
        }
    }
    void PostText(int shareId, int type, std::string text);
    // The same, unless that message (type, share, text as cut) is listed already: a lasting problem
    // that every scan meets anew is listed once, not once per scan.
    void PostTextOnce(int shareId, int type, std::string text);

    void RemoveMessages(int type, int shareId);
    // Takes back one problem that has gone (the same text, the same share).
    void RemoveMessageText(int type, int shareId, std::string_view text);
    void SetPaused(bool paused);
    bool IsPaused() const;
    // Errors of the share are listed (warnings do not count).
    bool HasMessagesForPair(int shareId) const;
    // The number of listed errors (warnings do not count).
    std::size_t MessageCount() const;
    std::vector<MessagePtr> Messages() const { return m_messages.Snapshot(); }

    // Sinks are shared so that a sink stays valid while a worker thread is calling it.
    void SetTrayIconSink(std::shared_ptr<IChangeTrayIcon> sink);
    void SetMessageSink(std::shared_ptr<IShowMessage> sink);
    std::shared_ptr<IShowMessage> MessageSink() const;
    // Tells the tray icon sink, if one is registered.
    void ChangeTrayIcon(TrayState state) const;
    // The state the tray shows when nothing runs: errors, else paused, else idle.
    TrayState IdleTrayState() const;

  private:
    CMessageList m_messages;
    mutable std::mutex m_sinkMutex;
    std::shared_ptr<IChangeTrayIcon> m_traySink;
    std::shared_ptr<IShowMessage> m_messageSink;
    std::atomic<bool> m_paused{false};

    std::shared_ptr<IChangeTrayIcon> TraySink() const;
    // Shows the message to the sink and writes it to the log.
    void Announce(const MessagePtr& message);
    // After a message of `type` was listed: the tray shows errors, the errors menu is redrawn.
    void NoteListed(int type);
    // After a removal: an emptied list shows the idle icon and an empty errors menu.
    void ShowWhenListEmpty();
};

// The process-wide service.
CMessageService& GetMessageService();

}  // namespace quorvane
