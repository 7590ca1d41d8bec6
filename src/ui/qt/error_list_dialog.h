#pragma once
// The standing errors, oldest first, as they were when the dialog opened; "Rescan Errors" has
// every share synchronised again and closes the dialog.
#include <QDialog>
#include <QStringList>
#include <functional>

class QPushButton;
class QTreeWidget;

namespace quorvane::ui::qt {

class CErrorListDlg : public QDialog {
    Q_OBJECT
  public:
    CErrorListDlg(const QStringList& errors, std::function<void()> rescan, QWidget* parent = nullptr);

    QTreeWidget* List() const { return m_list; }
    QPushButton* RescanButton() const { return m_rescan; }
    QPushButton* CancelButton() const { return m_cancel; }

  private:
    std::function<void()> m_rescanAll;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_rescan = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace quorvane::ui::qt
