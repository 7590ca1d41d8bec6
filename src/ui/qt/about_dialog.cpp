/*
 * Builds the about box and opens the website from it. Activating the link label calls the stored
 * opener, which is OpenWebPage unless the constructor was given another; OpenWebPage asks the
 * desktop and logs a failure.
 */
#include "ui/qt/about_dialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "core/log.h"
#include "ui/qt/tray_icons.h"

namespace quorvane::ui::qt {

bool OpenWebPage(const QUrl& url) {
    if (QDesktopServices::openUrl(url)) return true;
    WriteLog(LogLevel::ERROR, "CQuorvaneDlg::OpenWebsite cannot open %s", url.toString().toStdString());
    return false;
}

QUrl CAboutDlg::Website() { return QUrl(QStringLiteral(QUORVANE_WEBSITE_TEXT "/")); }

// An empty function tests as false and is replaced by a call of OpenWebPage, so m_openLink can be
// called later without a check.
CAboutDlg::CAboutDlg(QWidget* parent, std::function<void(const QUrl&)> openLink)
    : QDialog(parent), m_openLink(openLink ? std::move(openLink) : [](const QUrl& url) { OpenWebPage(url); }) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Quorvane"));
    setWindowIcon(TrayIcon("idle"));
    auto* layout = new QGridLayout(this);

    auto* icon = new QLabel(this);
    // The icon grows with the font: a font height of 16 gives a side of 48.
    const int side = fontMetrics().height() * 3;
    icon->setPixmap(TrayIcon("idle").pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    // Spans rows 0 and 1, so the icon stands beside both the version and the link.
    layout->addWidget(icon, 0, 0, 2, 1);

    m_version = new QLabel(QStringLiteral("Quorvane Version " QUORVANE_VERSION_TEXT), this);
    m_version->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(m_version, 0, 1);

    const QString site = QStringLiteral(QUORVANE_WEBSITE_TEXT);
    m_link = new QLabel(QStringLiteral("<a href=\"%1/\">%2</a>").arg(site.toHtmlEscaped(), site.toHtmlEscaped()), this);
    m_link->setTextFormat(Qt::RichText);
    // Reachable with Tab and opened with Enter as well as with the mouse.
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With true, QLabel would open the address itself instead of emitting linkActivated, and
    // m_openLink would be bypassed.
    m_link->setOpenExternalLinks(false);
    connect(m_link, &QLabel::linkActivated, this, [this](const QString& link) { m_openLink(QUrl(link)); });
    layout->addWidget(m_link, 1, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAboutDlg::accept);
    layout->addWidget(buttons, 2, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    setMinimumWidth(fontMetrics().averageCharWidth() * 40);
    m_ok->setFocus();
}

}  // namespace quorvane::ui::qt
