/*
 * Engine messages become time-stamped lines on standard error, and password questions become
 * prompts on the terminal. The two share state under one mutex: while a prompt is open, new lines
 * queue up, and the thread that asked writes them out once typing ends. A question about a share
 * that ends without a usable password, and was not withdrawn, leaves the share's id in a set that
 * callers can copy. A registration guard puts one sink in both roles of the message service and
 * clears both when it goes.
 */
#include "app/console_sink.h"

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "app/password_input.h"
#include "core/password_code_page.h"
#include "core/text.h"

namespace quorvane::app {

ConsoleSink::ConsoleSink(bool showMessages, bool askOnTerminal, HeadlessLevel level)
    : m_showMessages(showMessages),
      m_askOnTerminal(askOnTerminal),
      m_level(level),
      m_writer(showMessages ? std::make_unique<LineWriter>(STDERR_FILENO) : nullptr) {}

void ConsoleSink::ShowMessage(MessagePtr message) {
    if (!m_showMessages) return;
    if (m_level == HeadlessLevel::Errors && message->Type() != MessageError) return;
    Say(std::string(message->Type() == MessageError     ? "error: "
                    : message->Type() == MessageWarning ? "warning: "
                                                        : "") +
        core::EscapeControlCharacters(message->Text()));
}

void ConsoleSink::Say(std::string_view text) { WriteLine(StampedLine(std::time(nullptr), text)); }

void ConsoleSink::WriteLine(std::string line) {
    std::lock_guard lock(m_outputMutex);
    // Lines are held back while a password is typed, so that they do not run into the prompt;
    // the thread that posts them never waits for the user.
    if (m_prompting) {
        m_heldLines.push_back(std::move(line));
        return;
    }
    if (m_writer) {
        m_writer->Write(std::move(line));
    } else {
        std::cerr << line << std::endl;
    }
}

bool ConsoleSink::AskPassword(const std::string& prompt, std::string& password, std::size_t maxLength) {
    // Share id -1 keeps a refusal from being noted against a share, and the withdrawal made here
    // is never triggered.
    return AskSharePassword(PasswordQuestion{-1, prompt, maxLength, std::make_shared<PromptWithdrawal>()}, password);
}

bool ConsoleSink::AskSharePassword(const PasswordQuestion& question, std::string& password) {
    std::optional<std::string> typed;
    if (m_askOnTerminal && !question.withdrawal->IsWithdrawn()) {
        {
            // Released before the read below, so threads that post lines meanwhile can queue them
            // instead of blocking on the user.
            std::lock_guard lock(m_outputMutex);
            m_prompting = true;
        }
        typed = ReadPasswordFromTerminal(question.prompt + "\n> ", question.withdrawal->Handle());
        // Held until the queue is written out, so a line posted now comes after the older ones.
        std::lock_guard lock(m_outputMutex);
        m_prompting = false;
        for (auto& line : m_heldLines) {
            if (m_writer) {
                m_writer->Write(std::move(line));
            } else {
                std::cerr << line << "\n";
            }
        }
        std::cerr.flush();
        m_heldLines.clear();
    }
    if (typed && !typed->empty() && !question.withdrawal->IsWithdrawn()) {
        std::string problem;
        auto bytes = question.codePage != 0 ? core::EncodePassword(*typed, question.codePage, problem)
                                            : core::EncodePassword(*typed, problem);
        core::WipeSecret(*typed);
        // The limit counts encoded bytes and is exclusive: 16 admits at most 15. Zero means no
        // limit.
        if (bytes && (question.maxLength == 0 || bytes->size() < question.maxLength)) {
            password = std::move(*bytes);
            return true;
        }
        std::cerr << "quorvane: " << (bytes ? "the password is too long" : problem) << std::endl;
        if (bytes) core::WipeSecret(*bytes);
    }
    // Also covers an empty or withdrawn entry, which skipped the block above.
    if (typed) core::WipeSecret(*typed);
    // A withdrawn question is no refusal by the user, so it marks nothing.
    if (question.shareId >= 0 && !question.withdrawal->IsWithdrawn()) NoteDeclined(question.shareId);
    return false;
}

void ConsoleSink::NoteDeclined(int shareId) {
    std::lock_guard lock(m_outputMutex);
    // What this means for the share is listed by the engine as a warning, which shows like any other.
    m_sharesNeedingPassword.insert(shareId);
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
