/*
 * Builds the window that shows a set of error texts, one row per text. All the work happens in the
 * constructor: it fills the list from the strings it is given and nothing refreshes the rows
 * afterwards. There are two button paths out: one runs the caller's callback and then accepts, the
 * other rejects through the button box.
 */
#include "ui/qt/error_list_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/message_catalogue.h"
#include "ui/qt/tray_icons.h"
#include "ui/qt/plain_text.h"

namespace quorvane::ui::qt {
namespace {

QString Text(const char* key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

}  // namespace

CErrorListDlg::CErrorListDlg(const QStringList& errors, std::function<void()> rescan, QWidget* parent)
    : QDialog(parent), m_rescanAll(std::move(rescan)) {
    setObjectName(QStringLiteral("errorListDialog"));
    setWindowTitle(Text("CErrorListDlg.title"));
    setWindowIcon(TrayIcon("errors"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("errors"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({Text("CErrorListDlg.errColumn")});
    m_list->setRootIsDecorated(false);
    // With uniform heights Qt would measure one row and use its height for all, cutting texts of
    // several lines.
    m_list->setUniformRowHeights(false);
    // A row shows its whole text: a long one scrolls sideways (and is its row's tooltip as well),
    // one of several lines is as high as its lines.
    m_list->setTextElideMode(Qt::ElideNone);
    // A stretched last section ignores its resize mode: the single column would stay as wide as
    // the view and long texts could not scroll.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const QString& text : errors) {
        // The list owns its items, so they go with the dialog.
        auto* item = new QTreeWidgetItem(m_list, QStringList{text});
        item->setToolTip(0, PlainTooltip(text));
    }
    layout->addWidget(m_list);

    auto* buttons = new QDialogButtonBox(this);
    // The box emits neither accepted nor rejected for an ActionRole button, hence the clicked
    // connection below.
    m_rescan = buttons->addButton(Text("CErrorListDlg.syncBtn"), QDialogButtonBox::ActionRole);
    m_cancel = buttons->addButton(Text("CErrorListDlg.cancelBtn"), QDialogButtonBox::RejectRole);
    // An auto-default button takes over Enter while it has the focus; without this, Enter could
    // start the callback instead of cancelling.
    m_rescan->setAutoDefault(false);
    m_cancel->setDefault(true);
    connect(m_rescan, &QPushButton::clicked, this, [this] {
        // An empty std::function would throw when called. The callback runs to its end before the
        // dialog closes.
        if (m_rescanAll) m_rescanAll();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &CErrorListDlg::reject);
    layout->addWidget(buttons);

    setTabOrder(m_list, m_rescan);
    setTabOrder(m_rescan, m_cancel);
    const int em = fontMetrics().averageCharWidth();
    resize(em * 90, fontMetrics().height() * 20);
}

}  // namespace quorvane::ui::qt
