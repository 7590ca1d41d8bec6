#pragma once
// How the engine's messages reach a user without a window system: lines on standard error,
// and password questions on the controlling terminal (or none, when there is no terminal).
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/headless_output.h"
#include "app/line_writer.h"
#include "ui/message_service.h"

namespace quorvane::app {

class ConsoleSink final : public IShowMessage, public IChangeTrayIcon {
  public:
    // `showMessages`: print messages as they come (headless does; commands print the standing
    // errors once at their end). `askOnTerminal`: answer password questions on the terminal;
    // otherwise answer no, so the file is listed as an error. Messages shown carry the local
    // time; `level` Errors leaves out all but the errors.
    ConsoleSink(bool showMessages, bool askOnTerminal, HeadlessLevel level = HeadlessLevel::Actions);

    void ShowMessage(MessagePtr message) override;
    bool AskPassword(const std::string& prompt, std::string& password, std::size_t maxLength) override;
    // Without a terminal to ask on, answers no at once and says how to give the share its password.
    bool AskSharePassword(const PasswordQuestion& question, std::string& password) override;
    void UpdateErrorsMenu() override {}
    // One line of its own with the local time (held back while a password is typed).
    void Say(std::string_view text);
    void ChangeTrayIcon(TrayState) override {}

    // Shares with a file that was encrypted with another password than the share's, where no
    // new password was given: the user is told how to set it.
    std::set<int> SharesNeedingPassword() const;

    // Registers a sink with the process-wide message service for the lifetime of the returned guard.
    class Registration {
      public:
        explicit Registration(std::shared_ptr<ConsoleSink> sink);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
    };

  private:
    void NoteDeclined(int shareId);
    void WriteLine(std::string line);

    mutable std::mutex m_outputMutex;
    std::set<int> m_sharesNeedingPassword;
    bool m_prompting = false;
    std::vector<std::string> m_heldLines;
    bool m_showMessages;
    bool m_askOnTerminal;
    HeadlessLevel m_level;
    // Standard error, written without ever making the engine wait for its reader.
    std::unique_ptr<LineWriter> m_writer;
};

}  // namespace quorvane::app
