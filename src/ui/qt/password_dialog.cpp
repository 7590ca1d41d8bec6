/*
 * Asks for a password in masked fields and keeps the answer as encoded bytes. OK leads to
 * accept(), which has the entry checked, sends a hint if there is one, and either returns with the
 * focus on the field to correct or goes on to encode the text. m_result is set after the encoding
 * has succeeded, just before the dialog closes, so a cancelled dialog has no result. The code page
 * is read when OK is pressed, so SetCodePage() has to be called before that.
 */
#include "ui/qt/password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "core/text.h"
#include "ui/message_service.h"
#include "ui/qt/tray_icons.h"
#include "ui/qt/plain_text.h"

namespace quorvane::ui::qt {
namespace {

QString Text(const char* key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

void PostHint(const std::string& text) { GetMessageService().PostText(-1, MessageInformation, text); }

// The typed text as UTF-8, wiped by its owner.
std::string Typed(const QLineEdit* field) { return field->text().toStdString(); }

}  // namespace

// Goes through UTF-8, since the encoder takes that. The temporary copy is wiped before the return,
// whether the encoding worked or not.
std::optional<std::string> TypedPasswordBytes(const QString& typed, std::string& problem, int codePage) {
    std::string utf8 = typed.toStdString();
    auto bytes = codePage != 0 ? core::EncodePassword(utf8, codePage, problem) : core::EncodePassword(utf8, problem);
    core::WipeSecret(utf8);
    return bytes;
}

// m_hints ends up with a target in either case, so accept() calls it without a check.
PasswordDlg::PasswordDlg(const QString& prompt, QWidget* parent, PasswordDlgMode mode, HintSink hints)
    : QDialog(parent), m_mode(mode), m_hints(hints ? std::move(hints) : HintSink(PostHint)) {
    setObjectName(QStringLiteral("passwordDialog"));
    setWindowTitle(Text("PasswordDlg.title"));
    setWindowIcon(TrayIcon("idle"));
    auto* layout = new QVBoxLayout(this);

    m_prompt = new QLabel(prompt, this);
    // Left to itself a QLabel guesses the format and would render a prompt that looks like markup.
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setAlignment(Qt::AlignCenter);
    m_prompt->setWordWrap(true);
    // Blue as the product always showed it, in the desktop's font.
    QPalette palette = m_prompt->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_prompt->setPalette(palette);
    layout->addWidget(m_prompt);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    // Counted in UTF-16 units of the typed text, while the encoded length is known after the
    // conversion in accept(); the field limit does not replace that check.
    m_password->setMaxLength(static_cast<int>(core::kMaxPasswordBytes));
    layout->addWidget(m_password);

    m_confirmation = new QLineEdit(this);
    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    m_confirmation->setEchoMode(QLineEdit::Password);
    m_confirmation->setMaxLength(static_cast<int>(core::kMaxPasswordBytes));
    // The field exists in both modes and is just hidden when not needed, so accept() and the tab
    // order can use it without a null check.
    m_confirmation->setVisible(mode == PasswordDlgMode::NewWithConfirmation);
    layout->addWidget(m_confirmation);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(Text("PasswordDlg.okBtn"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(Text("PasswordDlg.cancelBtn"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PasswordDlg::reject);
    layout->addWidget(buttons);

    setTabOrder(m_password, m_confirmation);
    setTabOrder(m_confirmation, m_ok);
    setTabOrder(m_ok, m_cancel);
    m_password->setFocus();
    // Wide enough for a prompt line and a long password; the height follows the font.
    setMinimumWidth(fontMetrics().averageCharWidth() * 64);
}

// Result() returns a reference into this object: whoever needs the password longer has to copy it
// before the dialog is destroyed.
PasswordDlg::~PasswordDlg() {
    if (m_result) core::WipeSecret(*m_result);
}

void PasswordDlg::accept() {
    std::string password = Typed(m_password);
    std::string confirmation = Typed(m_confirmation);
    // Declared after the strings they guard, so they are destroyed before them, on each of the
    // return paths below.
    const core::WipedOnExit wipePassword(password);
    const core::WipedOnExit wipeConfirmation(confirmation);
    const PasswordEntryOutcome outcome = CheckPasswordEntry(m_mode, password, confirmation);
    if (const char* hint = PasswordEntryHintKey(outcome)) m_hints(core::MessageTextOrEmpty(hint));
    switch (outcome) {
        case PasswordEntryOutcome::EmptyPassword:
            m_password->setFocus();
            return;
        case PasswordEntryOutcome::EmptyConfirmation:
            m_confirmation->setFocus();
            return;
        case PasswordEntryOutcome::Mismatch:
            m_confirmation->setFocus();
            // Selected, so that the next key typed replaces the differing text.
            m_confirmation->selectAll();
            return;
        case PasswordEntryOutcome::Accept:
            break;
    }
    std::string problem;
    // Encoded from the field itself; `password` serves the check above.
    auto bytes = TypedPasswordBytes(m_password->text(), problem, m_codePage);
    if (!bytes) {
        // Never dropped or replaced: a changed password would open nothing.
        ShowPlainMessage(this, QMessageBox::Warning, windowTitle(), QString::fromStdString(problem));
        m_password->setFocus();
        m_password->selectAll();
        return;
    }
    // Stored before QDialog::accept(), because that emits finished() and the handlers connected to
    // it read Result().
    m_result = std::move(bytes);
    QDialog::accept();
}

}  // namespace quorvane::ui::qt
