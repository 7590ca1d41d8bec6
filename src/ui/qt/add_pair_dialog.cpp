/*
 * Runs the dialog for a new shared folder as a thin layer over CAddPairRules. Picking a folder or
 * typing hands the input to the rules, and Refresh then copies the rules' view back to the
 * controls, so the decisions stay out of the widgets. EngineAddPairFolders answers the rules'
 * folder questions by forwarding them to the engine and the platform. CreateShare takes the
 * finished pair from the rules, gives it to the pair service, posts the result and closes the
 * dialog.
 */
#include "ui/qt/add_pair_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "core/text.h"
#include "crypto/file_naming.h"
#include "platform/app_paths.h"
#include "shares/folder_validation.h"
#include "shares/pair.h"
#include "shares/pair_service.h"
#include "ui/message_service.h"

namespace quorvane::ui::qt {
namespace {

QString Text(std::string_view key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

// A tooltip of a title and a text; the catalogue's line breaks stay line breaks.
QString Tip(const std::string& title, const std::string& text) {
    // Builds rich text: title "Name" with a text of two lines gives a bold Name and the two lines
    // below it. An empty title or body is left out together with the break between them, and with
    // both empty the result is an empty string, which means no tooltip.
    QString tip;
    if (!title.empty()) tip = QStringLiteral("<b>%1</b>").arg(QString::fromStdString(title).toHtmlEscaped());
    // Escaping comes before the line breaks are replaced; the other way round the inserted break
    // tags would be escaped too and show as text.
    QString body = QString::fromStdString(text).trimmed().toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (!body.isEmpty()) tip += (tip.isEmpty() ? QString() : QStringLiteral("<br>")) + body;
    return tip.isEmpty() ? QString() : QStringLiteral("<qt>%1</qt>").arg(tip);
}

// Looks up both keys and leaves the formatting to the overload above; Refresh calls that one
// directly for the folder values, whose tips arrive as finished text.
QString Tip(const TipKeys& keys) {
    return Tip(core::MessageTextOrEmpty(keys.titleKey), core::MessageTextOrEmpty(keys.textKey));
}

// The typed text of a password field as UTF-8, and nothing left behind in a temporary.
std::string TypedUtf8(const QLineEdit* edit) {
    // The returned string is a further copy, which the caller has to wipe; PasswordsChanged does
    // so.
    QByteArray bytes = edit->text().toUtf8();
    std::string typed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    bytes.fill('\0');
    return typed;
}

}  // namespace

bool EngineAddPairFolders::IsExchangeFolderName(const std::string& path) {
    // The qualification is needed: inside the member the plain name would find the member itself
    // and recurse without end. The same holds for FindExchangeFolders and ShortenPath below.
    return quorvane::IsExchangeFolderName(path);
}

int EngineAddPairFolders::CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                                              bool firstIsExchange) {
    // The pair service's result code goes back unchanged; giving it a meaning is left to the
    // caller.
    return GetPairService().CheckNewPairFolders(first, second, firstIsExchange);
}

IAddPairFolders::Found EngineAddPairFolders::FindExchangeFolders(const std::string& folder) {
    const auto found = quorvane::FindExchangeFolders(folder);
    return Found{found.count, found.lastPath};
}

std::string EngineAddPairFolders::SharedFolderPath(const std::string& first, bool firstIsExchange,
                                                   const std::string& location) {
    return GetSharedFolderPath(first, firstIsExchange, location);
}

std::string EngineAddPairFolders::ExchangeFolderPath(const std::string& first, bool firstIsExchange,
                                                     const std::string& location) {
    return GetExchangeFolderPath(first, firstIsExchange, location);
}

std::string EngineAddPairFolders::ShortenPath(const std::string& path, std::size_t maxLength) {
    return quorvane::ShortenPath(path, maxLength);
}

std::optional<std::string> EngineAddPairFolders::DocumentsFolder() { return platform::DocumentsFolder(); }

std::optional<std::string> EngineAddPairFolders::CloudSyncFolder() { return GetCloudSyncFolder(); }

CAddPairOneScreen::CAddPairOneScreen(QWidget* parent)
    : CAddPairOneScreen(std::make_unique<EngineAddPairFolders>(), parent) {}

// The rules work on the object m_folders owns, so `folders` must not be null. The initialiser
// reads the member and not the parameter, which has been moved from by then. Since m_folders is
// declared before m_rules, it is built first and destroyed last; swapping the declarations would
// break both.
CAddPairOneScreen::CAddPairOneScreen(std::unique_ptr<IAddPairFolders> folders, QWidget* parent)
    : QDialog(parent),
      m_folders(std::move(folders)),
      m_rules(std::make_unique<CAddPairRules>(*m_folders)),
      m_picker(&CAddPairOneScreen::PickFolderWithDesktop) {
    // Refresh dereferences the controls, so they have to exist before it runs. It also fills in
    // what BuildControls leaves open, such as the second button's text.
    BuildControls();
    Refresh();
}

CAddPairOneScreen::~CAddPairOneScreen() = default;

std::optional<std::string> CAddPairOneScreen::PickFolderWithDesktop(QWidget* owner, const QString& title,
                                                                    const QString& preselected) {
    const QString chosen = QFileDialog::getExistingDirectory(owner, title, preselected, QFileDialog::ShowDirsOnly);
    // A cancelled picker returns an empty string; nullopt carries that on to the rules.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

QString CAddPairOneScreen::HelpUrl() { return QStringLiteral(QUORVANE_WEBSITE_TEXT "/about/"); }

// Makes a hidden tick whose visibility Refresh controls. It starts as a child of the dialog, and
// the layout it is added to moves it to its group box.
QLabel* CAddPairOneScreen::NewMark() {
    auto* mark = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    mark->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(size, size));
    // The place stays when the mark is hidden, so that nothing moves as it comes and goes.
    QSizePolicy policy = mark->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    mark->setSizePolicy(policy);
    mark->hide();
    return mark;
}

void CAddPairOneScreen::BuildControls() {
    setWindowTitle(Text("CAddPairOneScreen.title"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/menu-new-share.svg")));

    m_explanation = new QLabel(Text("CAddPairOneScreen.explText"), this);
    m_explanation->setWordWrap(true);
    m_explanation->setMargin(fontMetrics().height() / 2);
    // Without this the label would not paint the background colour set below.
    m_explanation->setAutoFillBackground(true);
    QPalette explanationColours = m_explanation->palette();
    explanationColours.setColor(QPalette::Window, QColor(239, 249, 254));
    // The text colour is fixed along with the background, as a dark desktop theme would otherwise
    // put light text on the light panel.
    explanationColours.setColor(QPalette::WindowText, Qt::black);
    m_explanation->setPalette(explanationColours);

    auto* folders = new QGroupBox(Text("CAddPairOneScreen.folderGrp"), this);
    m_firstButton = new QPushButton(Text("CAddPairOneScreen.firstFolderSelectBtn"), folders);
    m_firstButton->setToolTip(
        Tip({"CAddPairOneScreen.firstFolderSelectTipTitle", "CAddPairOneScreen.firstFolderSelectTip"}));
    m_firstText = new QLabel(folders);
    m_firstMark = NewMark();
    m_secondButton = new QPushButton(folders);
    m_secondText = new QLabel(folders);
    m_secondMark = NewMark();
    for (QLabel* shown : {m_firstText, m_secondText}) {
        shown->setTextInteractionFlags(Qt::NoTextInteraction);
        shown->setTextFormat(Qt::PlainText);  // folder names, never markup
    }
    auto* folderGrid = new QGridLayout(folders);
    folderGrid->addWidget(m_firstButton, 0, 0);
    folderGrid->addWidget(m_firstText, 0, 1);
    folderGrid->addWidget(m_firstMark, 0, 2);
    folderGrid->addWidget(m_secondButton, 1, 0);
    folderGrid->addWidget(m_secondText, 1, 1);
    folderGrid->addWidget(m_secondMark, 1, 2);
    folderGrid->setColumnStretch(1, 1);

    auto* nameGroup = new QGroupBox(Text("CAddPairOneScreen.nameGrp"), this);
    m_name = new QLineEdit(nameGroup);
    // The same constant of the rules limits the field, so the limit has one source.
    m_name->setMaxLength(static_cast<int>(CAddPairRules::kMaxShareNameLength));
    m_name->setToolTip(Tip({"CAddPairOneScreen.shareNameTipTitle", "CAddPairOneScreen.shareNameTip"}));
    m_nameMark = NewMark();
    auto* nameRow = new QHBoxLayout(nameGroup);
    nameRow->addWidget(m_name);
    nameRow->addWidget(m_nameMark);

    auto* passwordGroup = new QGroupBox(Text("CAddPairOneScreen.passGrp"), this);
    m_password = new QLineEdit(passwordGroup);
    m_confirmation = new QLineEdit(passwordGroup);
    for (QLineEdit* edit : {m_password, m_confirmation}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(static_cast<int>(core::kMaxPasswordBytes));
    }
    m_passwordMark = NewMark();
    m_passwordProblem = new QLabel(passwordGroup);
    // The problem text is shown literally, so characters such as < in it are not read as markup.
    m_passwordProblem->setTextFormat(Qt::PlainText);
    m_passwordProblem->setWordWrap(true);
    m_passwordProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_passwordProblem->hide();
    auto* passwordGrid = new QGridLayout(passwordGroup);
    passwordGrid->addWidget(m_password, 0, 0);
    passwordGrid->addWidget(m_confirmation, 0, 1);
    passwordGrid->addWidget(m_passwordMark, 0, 2);
    passwordGrid->addWidget(m_passwordProblem, 1, 0, 1, 3);

    m_createButton = new QPushButton(Text("CAddPairOneScreen.okBtn"), this);
    m_createButton->setDefault(true);
    m_createButton->setToolTip(Tip({"CAddPairOneScreen.okBtnTipTitle", "CAddPairOneScreen.okBtnTip"}));
    m_cancelButton = new QPushButton(Text("CAddPairOneScreen.cancekBtn"), this);
    m_helpButton = new QPushButton(QStringLiteral("?"), this);
    m_helpButton->setToolTip(Tip({"CAddPairOneScreen.helpBtnTipTitle", "CAddPairOneScreen.helpBtnTip"}));
    // Push buttons in a dialog are auto-default, so a focused help button would take over Enter.
    // Switched off, Enter stays with the create button.
    m_helpButton->setAutoDefault(false);
    // One and a half times the height keeps the button small: a hint of 24 gives a width of 36.
    m_helpButton->setFixedWidth(m_helpButton->sizeHint().height() * 3 / 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_helpButton);
    buttons->addStretch(1);
    buttons->addWidget(m_createButton);
    buttons->addWidget(m_cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_explanation);
    layout->addWidget(folders);
    layout->addWidget(nameGroup);
    layout->addWidget(passwordGroup);
    layout->addLayout(buttons);
    // Ties the dialog's minimum size to that of the layout. When Refresh widens a path label, the
    // dialog is forced to grow with it.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // Keyboard order: the folders, the name, the passwords, then the buttons.
    setTabOrder(m_firstButton, m_secondButton);
    setTabOrder(m_secondButton, m_name);
    setTabOrder(m_name, m_password);
    setTabOrder(m_password, m_confirmation);
    setTabOrder(m_confirmation, m_createButton);
    setTabOrder(m_createButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_helpButton);
    m_firstButton->setFocus();

    connect(m_firstButton, &QPushButton::clicked, this, &CAddPairOneScreen::PickFirstFolder);
    connect(m_secondButton, &QPushButton::clicked, this, &CAddPairOneScreen::PickSecondLocation);
    connect(m_password, &QLineEdit::textChanged, this, &CAddPairOneScreen::PasswordsChanged);
    connect(m_confirmation, &QLineEdit::textChanged, this, &CAddPairOneScreen::PasswordsChanged);
    // textChanged also fires when the program sets the text, which is why PickFirstFolder blocks
    // signals while it fills the name.
    connect(m_name, &QLineEdit::textChanged, this, &CAddPairOneScreen::NameChanged);
    connect(m_helpButton, &QPushButton::clicked, this, &CAddPairOneScreen::OpenHelp);
    connect(m_createButton, &QPushButton::clicked, this, &CAddPairOneScreen::CreateShare);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void CAddPairOneScreen::ShowRefusals(const std::vector<FolderRefusal>& refusals) {
    for (const auto& refusal : refusals) {
        QMessageBox box(QMessageBox::Warning, Text(refusal.captionKey),
                        QString::fromStdString(RefusalText(refusal)), QMessageBox::Ok, this);
        // exec blocks until the box is closed, so several refusals appear one after the other in
        // the order of the list; an empty list shows nothing.
        box.exec();
    }
}

// Asks the rules for the picker's title and start folder, then returns the choice to them, a
// cancelled one included, so that the rules decide what it means.
void CAddPairOneScreen::PickFirstFolder() {
    const FolderBrowse browse = m_rules->FirstBrowse();
    const auto chosen =
        m_picker(this, Text(browse.titleKey), QString::fromStdString(browse.preselected.value_or(std::string())));
    const auto refusals = m_rules->FirstFolderPicked(chosen);
    // The name filled from the folder shows in its field (without coming back as a user's edit).
    const QString name = QString::fromStdString(m_rules->ShareName());
    if (m_name->text() != name) {
        // Unblocked, setText would reach NameChanged, and the rules would take the filled name for
        // one the user typed. The blocker ends with this block, so later typing is reported again.
        const QSignalBlocker quiet(m_name);
        m_name->setText(name);
    }
    // The boxes come before Refresh, so apart from the name the controls still show the earlier
    // state while a refusal is open.
    ShowRefusals(refusals);
    Refresh();
}

void CAddPairOneScreen::PickSecondLocation() {
    const FolderBrowse browse = m_rules->SecondBrowse();
    const auto chosen =
        m_picker(this, Text(browse.titleKey), QString::fromStdString(browse.preselected.value_or(std::string())));
    // The argument is evaluated first: the rules have already dealt with the choice when the first
    // box opens.
    ShowRefusals(m_rules->SecondLocationPicked(chosen));
    Refresh();
}

// Serves both password fields. A change in either passes both texts, so the rules always compare a
// current pair.
void CAddPairOneScreen::PasswordsChanged() {
    std::string password = TypedUtf8(m_password);
    std::string confirmation = TypedUtf8(m_confirmation);
    m_rules->PasswordsTyped(password, confirmation);
    // These copies are needed only for the call above and are wiped before the controls are
    // updated.
    core::WipeSecret(password);
    core::WipeSecret(confirmation);
    Refresh();
}

void CAddPairOneScreen::NameChanged(const QString& name) {
    // The rules get the name as UTF-8. Refresh does not write to the name field, so this cannot
    // trigger itself again or move the cursor while the user types.
    m_rules->ShareNameTyped(name.toStdString());
    Refresh();
}

void CAddPairOneScreen::OpenHelp() {
    // A failure goes to the log only; no message box appears.
    if (!QDesktopServices::openUrl(QUrl(HelpUrl())))
        WriteLog(LogLevel::ERROR, "CAddPairOneScreen::OnHelp cannot open %s", HelpUrl().toStdString());
}

void CAddPairOneScreen::CreateShare() {
    // The rules have the last word here, whatever state the button is in: without a complete pair
    // nothing is created and the dialog stays open.
    auto share = m_rules->PairToCreate();
    if (!share) return;  // Enter while "Create Share" is disabled
    auto pair = std::make_shared<Pair>(share->workingFolder, share->exchangeFolder, share->password, share->shareName);
    // Must follow the construction of the pair, which reads the password from `share`.
    core::WipeSecret(share->password);
    const bool added = GetPairService().AddUpdatePair(pair);
    GetMessageService().PostUserMessage(
        -1, MessageInformation,
        core::MessageTextOrEmpty(added ? "CAddPairOneScreen.shareSucCeated" : "CAddPairOneScreen.shareErrCeated"));
    // Runs after a failed add as well, so an accepted dialog does not mean that a share was
    // created; the posted message tells which it was.
    accept();
}

// Sets all state-dependent controls from one fresh view. Handlers call it after telling the rules
// about a change; called earlier, it would show the old state.
void CAddPairOneScreen::Refresh() {
    const AddPairView view = m_rules->View();
    m_createButton->setEnabled(view.createEnabled);
    m_secondButton->setEnabled(view.secondButtonEnabled);
    m_firstMark->setVisible(view.firstMark);
    m_secondMark->setVisible(view.secondMark);
    m_nameMark->setVisible(view.nameMark);
    m_passwordMark->setVisible(view.passwordMark);
    // A shown path is at most 50 characters: the dialog grows to show it whole.
    const int least = fontMetrics().averageCharWidth() * 40;
    // The pairs hold pointers into `view`, which therefore has to live until the loop ends.
    for (auto [label, text] : {std::pair{m_firstText, &view.firstText}, std::pair{m_secondText, &view.secondText}}) {
        const QString shown = QString::fromStdString(*text);
        label->setText(shown);
        // The wider of the two wins: with an average character of 7 the least is 280, so a path
        // 330 wide gets 332 and one 200 wide gets 280. Short paths thus leave the width alone.
        label->setMinimumWidth(std::max(least, label->fontMetrics().horizontalAdvance(shown) + 2));
    }
    // The caption and tip come from the view because they can change with the first folder.
    m_secondButton->setText(Text(view.secondButtonKey));
    m_secondButton->setToolTip(Tip(view.secondButtonTip));
    const QString passwordTip = Tip(view.passwordTip);
    m_password->setToolTip(passwordTip);
    m_confirmation->setToolTip(passwordTip);
    m_firstText->setToolTip(Tip(view.firstValueTip.title, view.firstValueTip.text));
    m_secondText->setToolTip(Tip(view.secondValueTip.title, view.secondValueTip.text));
    m_passwordProblem->setText(QString::fromStdString(core::EscapeControlCharacters(view.passwordProblem)));
    // Hidden while there is no problem, so the empty label takes no room in the group.
    m_passwordProblem->setVisible(!view.passwordProblem.empty());
}

}  // namespace quorvane::ui::qt
