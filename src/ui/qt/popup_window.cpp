/*
 * Shows one notification as a frameless window that stays on top, with its children at fixed
 * places and its frame painted by hand. The constructor sets everything up for the height it is
 * given and starts the timer. The popup does not remove itself: the timer and the close button
 * both emit closeRequested, the link emits errorsRequested, and the receiver hides and deletes the
 * window.
 */
#include "ui/qt/popup_window.h"

#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>

#include "core/message_catalogue.h"
#include "ui/popup_layout.h"
#include "ui/qt/tray_icons.h"

namespace quorvane::ui::qt {
namespace {

QString CatalogueText(const char* key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

// Shared by the title label and paintEvent(), which have to agree on where the band ends.
constexpr int kBand = 25;
constexpr int kMargin = 15;

}  // namespace

CPopupWindow::CPopupWindow(bool error, const QString& text, int displayTimeMs, int height)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_error(error) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(error ? QStringLiteral("errorPopup") : QStringLiteral("messagePopup"));
    setFixedSize(kPopupWidth, height);

    m_title = new QLabel(CatalogueText(error ? "CQuorvaneDlg.err" : "CQuorvaneDlg.mess"), this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setStyleSheet(QStringLiteral("color: white;"));
    // Starts 5 pixels in and leaves 25 at the right end, where the close button stands.
    m_title->setGeometry(5, 0, kPopupWidth - 5 - 25, kBand);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Top of the message: 35 without a link; with a link 17 pixels high it moves down to 57.
    int textTop = 35;
    if (error) {
        m_link = new QLabel(this);
        // The anchor is what makes the label emit linkActivated; its target is not looked at. The
        // caption is escaped because this label does hold markup.
        m_link->setText(QStringLiteral("<a href=\"errors\" style=\"color:#b1b1b1;\">%1</a>")
                            .arg(CatalogueText("CQuorvaneDlg.seeAll").toHtmlEscaped()));
        m_link->setAlignment(Qt::AlignRight | Qt::AlignTop);
        m_link->setFocusPolicy(Qt::NoFocus);
        m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        const int linkHeight = m_link->sizeHint().height();
        m_link->setGeometry(kMargin, 35, kPopupWidth - 2 * kMargin, linkHeight);
        connect(m_link, &QLabel::linkActivated, this, [this] { emit errorsRequested(); });
        textTop = linkHeight + 40;
    }

    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Takes the height that is left, at least 15 pixels: a height of 100 without a link gives 100
    // - 35 - 5 = 60.
    m_text->setGeometry(kMargin, textTop, kPopupWidth - 2 * kMargin, std::max(15, height - textTop - 5));

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setIcon(IconByName(QStringLiteral("popup-close")));
    m_close->setIconSize(QSize(12, 12));
    m_close->setGeometry(330, 6, 16, 16);
    // Passes the popup along, so one slot can serve many popups.
    connect(m_close, &QToolButton::clicked, this, [this] { emit closeRequested(this); });

    m_timer.setSingleShot(true);
    // A time of 0 or less becomes 1 ms, as a timer needs a valid interval. The time runs from
    // construction, not from show().
    m_timer.setInterval(std::max(1, displayTimeMs));
    connect(&m_timer, &QTimer::timeout, this, [this] { emit closeRequested(this); });
    m_timer.start();
}

QColor CPopupWindow::HeaderColour() const { return m_error ? QColor(255, 0, 0) : QColor(115, 115, 115); }

QString CPopupWindow::Text() const { return m_text->text(); }

// The window and its label keep the size they were built with.
void CPopupWindow::SetText(const QString& text) { m_text->setText(text); }

// Starting a running timer stops it first, so the full display time begins again.
void CPopupWindow::Restart() { m_timer.start(); }

// Paints from the outside in: the whole window in the header colour, then the white body over it,
// which leaves the 25 pixel band and a 3 pixel border. At a height of 100 the body is 72 high and
// starts at 25. The grey shade begins 2 pixels further in, at 27, and fades to white over 30
// pixels.
void CPopupWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), HeaderColour());
    QRect body = rect().adjusted(3, kBand, -3, -3);
    painter.fillRect(body, Qt::white);
    body.adjust(2, 2, -2, -2);
    const QRect shade(body.left(), body.top(), body.width(), 30);
    QLinearGradient gradient(shade.topLeft(), shade.bottomLeft());
    gradient.setColorAt(0, QColor(231, 231, 231));
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(shade, gradient);
}

}  // namespace quorvane::ui::qt
