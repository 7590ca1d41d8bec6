#include "app/console_sink.h"

#include <unistd.h>

#include <iostream>

#include "app/password_input.h"
#include "core/password_code_page.h"
#include "core/text.h"

namespace quorvane::app {
namespace {

// A decrypt task that could not get a new password reports its file next, on the same thread:
// that report tells which share the question was about.
thread_local bool t_passwordDeclined = false;

}  // namespace

ConsoleSink::ConsoleSink(bool showMessages, bool askOnTerminal)
    : m_showMessages(showMessages), m_askOnTerminal(askOnTerminal) {}

void ConsoleSink::ShowMessage(MessagePtr message) {
    std::lock_guard lock(m_outputMutex);
    if (t_passwordDeclined && message->Type() == MessageError) {
        t_passwordDeclined = false;
        const bool first = m_sharesNeedingPassword.insert(message->ShareId()).second;
        if (m_showMessages && first) {
            std::cerr << "quorvane: files of share " << message->ShareId()
                      << " were encrypted with another password; stop this program and run `quorvane share password "
                      << message->ShareId() << "` to give the share the new one" << std::endl;
        }
    }
    if (!m_showMessages) return;
    std::cerr << (message->Type() == MessageError     ? "error: "
                  : message->Type() == MessageWarning ? "warning: "
                                                      : "")
              << core::EscapeControlCharacters(message->Text()) << std::endl;
}

bool ConsoleSink::AskPassword(const std::string& prompt, std::string& password, std::size_t maxLength) {
    t_passwordDeclined = true;
    if (!m_askOnTerminal) return false;
    std::lock_guard lock(m_outputMutex);
    auto typed = ReadPasswordFromTerminal(prompt + "\n> ");
    if (!typed || typed->empty()) return false;
    std::string problem;
    auto bytes = core::EncodePassword(*typed, problem);
    core::WipeSecret(*typed);
    if (!bytes || (maxLength > 0 && bytes->size() >= maxLength)) {
        std::cerr << "quorvane: " << (bytes ? "the password is too long" : problem) << std::endl;
        if (bytes) core::WipeSecret(*bytes);
        return false;
    }
    t_passwordDeclined = false;
    password = std::move(*bytes);
    return true;
}

std::set<int> ConsoleSink::SharesNeedingPassword() const {
    std::lock_guard lock(m_outputMutex);
    return m_sharesNeedingPassword;
}

ConsoleSink::Registration::Registration(std::shared_ptr<ConsoleSink> sink) {
    GetMessageService().SetMessageSink(sink);
    GetMessageService().SetTrayIconSink(sink);
}

ConsoleSink::Registration::~Registration() {
    GetMessageService().SetMessageSink(nullptr);
    GetMessageService().SetTrayIconSink(nullptr);
}

}  // namespace quorvane::app
