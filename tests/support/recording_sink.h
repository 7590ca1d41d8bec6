#pragma once
// A message sink for tests: records the text of every message it is shown; thread-safe, as the
// engine shows messages from its task threads.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "ui/message_service.h"

namespace quorvane::testing {

class RecordingSink : public IShowMessage {
  public:
    void ShowMessage(MessagePtr message) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(message->Text());
    }
    bool AskPassword(const std::string&, std::string&, std::size_t) override { return false; }
    void UpdateErrorsMenu() override {}

    std::vector<std::string> Texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    int Count(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count(m_texts.begin(), m_texts.end(), text));
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

}  // namespace quorvane::testing
