#include "app/console_sink.h"

#include <unistd.h>

#include <iostream>

#include "app/password_input.h"

namespace quorvane::app {

ConsoleSink::ConsoleSink(bool showMessages, bool askOnTerminal)
    : m_showMessages(showMessages), m_askOnTerminal(askOnTerminal) {}

void ConsoleSink::ShowMessage(MessagePtr message) {
    if (!m_showMessages) return;
    std::lock_guard lock(m_outputMutex);
    std::cerr << (message->Type() == MessageError ? "error: " : "") << message->Text() << std::endl;
}

bool ConsoleSink::AskPassword(const std::string& prompt, std::string& password, std::size_t maxLength) {
    if (!m_askOnTerminal) return false;
    std::lock_guard lock(m_outputMutex);
    auto typed = ReadPasswordFromTerminal(prompt + "\n> ");
    if (!typed || typed->empty()) return false;
    password = typed->substr(0, maxLength > 0 ? maxLength - 1 : 0);
    return true;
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
