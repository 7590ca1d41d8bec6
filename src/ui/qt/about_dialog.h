#pragma once
// The about box: the program's icon, name and version, and the website's address as a link.
#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

namespace quorvane::ui::qt {

// Opens a web page with the desktop's default handler.
bool OpenWebPage(const QUrl& url);

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    // `openLink` opens the website when its link is activated (default: the desktop's browser).
    explicit CAboutDlg(QWidget* parent = nullptr, std::function<void(const QUrl&)> openLink = {});

    QLabel* VersionLabel() const { return m_version; }
    QLabel* LinkLabel() const { return m_link; }
    QPushButton* OkButton() const { return m_ok; }
    // The start page of the website.
    static QUrl Website();

  private:
    std::function<void(const QUrl&)> m_openLink;
    QLabel* m_version = nullptr;
    QLabel* m_link = nullptr;
    QPushButton* m_ok = nullptr;
};

}  // namespace quorvane::ui::qt
