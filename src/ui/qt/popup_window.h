#pragma once
// A notification popup: a coloured title band (red for errors, grey otherwise), the message, for
// errors a link to the error list, and a close button. It never takes the keyboard focus and
// closes itself after its display time.
#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace quorvane::ui::qt {

class CPopupWindow : public QWidget {
    Q_OBJECT
  public:
    CPopupWindow(bool error, const QString& text, int displayTimeMs, int height);

    bool IsError() const { return m_error; }
    QColor HeaderColour() const;
    QString Text() const;
    void SetText(const QString& text);
    // The link item ("See all error messages"); null on information popups.
    QLabel* Link() const { return m_link; }
    QToolButton* CloseButton() const { return m_close; }
    // Starts the display time anew.
    void Restart();

  signals:
    // The close button or the end of the display time.
    void closeRequested(CPopupWindow* popup);
    void errorsRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool m_error;
    QLabel* m_title = nullptr;
    QLabel* m_link = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_close = nullptr;
    QTimer m_timer;
};

}  // namespace quorvane::ui::qt
