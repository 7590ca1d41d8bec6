#pragma once
// The password dialog: one masked field, or a new password and its confirmation. Its result is the
// password as bytes in the code page of passwords, the same bytes the command line makes of it.
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "ui/password_entry.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane::ui::qt {

// The password bytes of text typed in a dialog; nullopt with `problem` (for the user) when a
// character cannot be written in the code page of passwords (`codePage`, a share's own; 0: the
// program's) or the text is too long.
std::optional<std::string> TypedPasswordBytes(const QString& typed, std::string& problem, int codePage = 0);

class PasswordDlg : public QDialog {
    Q_OBJECT
  public:
    // Where the dialog's hints go; the default posts them as information popups.
    using HintSink = std::function<void(const std::string& text)>;

    PasswordDlg(const QString& prompt, QWidget* parent, PasswordDlgMode mode, HintSink hints = {});
    ~PasswordDlg() override;

    // The password bytes after OK; none otherwise.
    const std::optional<std::string>& Result() const { return m_result; }
    // The code page in which the typed text becomes password bytes: the share's own (0: the program's).
    void SetCodePage(int codePage) { m_codePage = codePage; }

    QLineEdit* PasswordField() const { return m_password; }
    QLineEdit* ConfirmationField() const { return m_confirmation; }
    QLabel* PromptLabel() const { return m_prompt; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

  public slots:
    void accept() override;

  private:
    PasswordDlgMode m_mode;
    HintSink m_hints;
    QLabel* m_prompt = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirmation = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    std::optional<std::string> m_result;
    int m_codePage = 0;
};

}  // namespace quorvane::ui::qt
