#pragma once
// Texts that may hold a name (a file from the cloud, a folder, a share) are shown as plain text.
// Qt takes a text that looks like markup for rich text: a name could draw a text of its own in a
// tooltip, or ask for a picture 30,000 pixels wide.
#include <QMessageBox>
#include <QString>
#include <QTextDocument>

namespace quorvane::ui::qt {

// A tooltip shows rich text only: the text is escaped and its lines kept.
inline QString PlainTooltip(const QString& text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }

// A message box whose text is shown as it is.
inline void ShowPlainMessage(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace quorvane::ui::qt
