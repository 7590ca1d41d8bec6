#pragma once
// The "New Shared Folder" dialog: it shows what CAddPairRules decides and hands the new share to
// the pair service.
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/add_pair_rules.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane::ui::qt {

// The engine's folder operations, for the program.
class EngineAddPairFolders : public IAddPairFolders {
  public:
    bool IsExchangeFolderName(const std::string& path) override;
    int CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                            bool firstIsExchange) override;
    Found FindExchangeFolders(const std::string& folder) override;
    std::string SharedFolderPath(const std::string& first, bool firstIsExchange, const std::string& location) override;
    std::string ExchangeFolderPath(const std::string& first, bool firstIsExchange,
                                   const std::string& location) override;
    std::string ShortenPath(const std::string& path, std::size_t maxLength) override;
    std::optional<std::string> DocumentsFolder() override;
    std::optional<std::string> CloudSyncFolder() override;
};

class CAddPairOneScreen : public QDialog {
    Q_OBJECT
  public:
    // Shows the folder picker: title, folder shown first (empty: the picker's own); the chosen
    // folder or nullopt. The desktop's picker unless a test gives another.
    using FolderPicker =
        std::function<std::optional<std::string>(QWidget* owner, const QString& title, const QString& preselected)>;

    explicit CAddPairOneScreen(QWidget* parent = nullptr);
    // With the folder operations given (tests).
    CAddPairOneScreen(std::unique_ptr<IAddPairFolders> folders, QWidget* parent);
    ~CAddPairOneScreen() override;

    void SetFolderPicker(FolderPicker picker) { m_picker = std::move(picker); }
    static std::optional<std::string> PickFolderWithDesktop(QWidget* owner, const QString& title,
                                                            const QString& preselected);
    // The address the help button opens.
    static QString HelpUrl();

    // The controls, for tests and screenshots.
    QPushButton* FirstButton() const { return m_firstButton; }
    QPushButton* SecondButton() const { return m_secondButton; }
    QPushButton* CreateButton() const { return m_createButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    QPushButton* HelpButton() const { return m_helpButton; }
    QLabel* FirstText() const { return m_firstText; }
    QLabel* SecondText() const { return m_secondText; }
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QLineEdit* ConfirmationEdit() const { return m_confirmation; }
    QLabel* PasswordProblem() const { return m_passwordProblem; }
    QLabel* FirstMark() const { return m_firstMark; }
    QLabel* SecondMark() const { return m_secondMark; }
    QLabel* NameMark() const { return m_nameMark; }
    QLabel* PasswordMark() const { return m_passwordMark; }
    const CAddPairRules& Rules() const { return *m_rules; }

  private:
    std::unique_ptr<IAddPairFolders> m_folders;
    std::unique_ptr<CAddPairRules> m_rules;
    FolderPicker m_picker;

    QLabel* m_explanation = nullptr;
    QPushButton* m_firstButton = nullptr;
    QLabel* m_firstText = nullptr;
    QLabel* m_firstMark = nullptr;
    QPushButton* m_secondButton = nullptr;
    QLabel* m_secondText = nullptr;
    QLabel* m_secondMark = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_nameMark = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirmation = nullptr;
    QLabel* m_passwordMark = nullptr;
    QLabel* m_passwordProblem = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_helpButton = nullptr;

    void BuildControls();
    void PickFirstFolder();
    void PickSecondLocation();
    void PasswordsChanged();
    void NameChanged(const QString& name);
    void OpenHelp();
    void CreateShare();
    void ShowRefusals(const std::vector<FolderRefusal>& refusals);
    // Shows the rules' view on the controls.
    void Refresh();
    QLabel* NewMark();
};

}  // namespace quorvane::ui::qt
