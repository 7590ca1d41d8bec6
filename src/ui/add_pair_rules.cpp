/*
 * Turns the dialog's events (a picked folder, typed passwords, a typed name) into stored state and
 * works out from that state what to show. FirstFolderPicked has to come before
 * SecondLocationPicked, because the kind of the first folder decides how the second path is
 * derived and checked. View builds its answer from the stored state at each call, and PairToCreate
 * asks View, so the button and the result follow one condition. The class takes no lock, so its
 * calls must not overlap between threads.
 */
#include "ui/add_pair_rules.h"

#include "core/format.h"
#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "core/text.h"

namespace quorvane::ui {
namespace {

constexpr const char* kNotSelectedKey = "CAddPairOneScreen.notSelMess";
// The catalogue holds a fixed set of texts, none of them for this refusal.
constexpr const char* kHoldsOtherFilesText =
    "This folder holds files that are not encrypted, so it cannot be an Exchange Folder: its other files would be "
    "reported as not encrypted, and no other computer would look there for new files. Please select an empty folder "
    "or one whose name ends with \".exchange\".";

// Only the text takes the folder as an argument; the title is shown as the catalogue has it.
TipText FormattedTip(const char* titleKey, const char* textKey, const std::string& folder) {
    return TipText{core::MessageTextOrEmpty(titleKey), core::FormatText(core::MessageTextOrEmpty(textKey), folder)};
}

std::string RootOrDocuments(const std::optional<std::string>& documents) { return documents ? *documents : "/"; }

}  // namespace

// Trailing slashes go first, since the last component would otherwise be empty: "/home/a/docs/"
// becomes "/home/a/docs" and gives "docs". The loop stops at one character, so "/" stays "/" and
// yields an empty name, as does an empty `folder`.
std::string ShareNameFromFolder(std::string_view folder, std::size_t maxCodePoints) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    const auto slash = folder.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    // Copied into a string because `name` is only a view into the caller's text.
    return std::string(core::TruncateCodePoints(name, maxCodePoints));
}

// Both folder texts start as the "select" hint. `folders` is kept by reference and must outlive
// this object.
CAddPairRules::CAddPairRules(IAddPairFolders& folders)
    : m_folders(folders),
      m_firstText(core::MessageTextOrEmpty(kNotSelectedKey)),
      m_secondText(core::MessageTextOrEmpty(kNotSelectedKey)),
      m_secondButtonKey("CAddPairOneScreen.secondFolderSelectBtn"),
      m_secondButtonTip{"CAddPairOneScreen.secondFolderSelectTipTitle", "CAddPairOneScreen.secondFolderSelectTip"},
      m_passwordTip{"CAddPairOneScreen.enterPasswordTipTitle", "CAddPairOneScreen.enterPasswordTip"} {}

// The bytes have to be wiped here, before the string member releases its memory.
CAddPairRules::~CAddPairRules() { core::WipeSecret(m_password); }

// The key wins when both are set; the literal text serves refusals without a key, such as the one
// for code 5.
std::string RefusalText(const FolderRefusal& refusal) {
    return refusal.textKey.empty() ? refusal.text : core::MessageTextOrEmpty(refusal.textKey);
}

// Codes 0 and 4 both give nullopt, so a missing refusal does not mean the folder was accepted.
// Callers compare the code with 0 themselves.
std::optional<FolderRefusal> CAddPairRules::RefusalFor(int code) {
    const char* text = nullptr;
    switch (code) {
        case 1:
            text = "CAddPairPageAbstract.CFC_INCLUSION_ERR";
            break;
        case 2:
            text = "CAddPairPageAbstract.CFC_ROOT_ERR";
            break;
        case 3:
            text = "CAddPairPageAbstract.CFC_WATCH_ERR";
            break;
        case 5:
            // The empty textKey is what makes RefusalText use the literal text.
            return FolderRefusal{"CAddPairPageAbstract.mboxTitle", {}, kHoldsOtherFilesText};
        default:
            return std::nullopt;  // 0 accepts; 4 (the folder is not there) refuses without a word
    }
    // Only codes 1 to 3 get here, and each has set `text`; a null pointer must not reach the
    // string member.
    return FolderRefusal{"CAddPairPageAbstract.mboxTitle", text};
}

// Opens again at the last picked folder, even a refused one, because FirstFolderPicked stores the
// path before checking it.
FolderBrowse CAddPairRules::FirstBrowse() {
    if (!m_firstFolder.empty()) return {"CAddPairOneScreen.dlg.title", m_firstFolder};
    return {"CAddPairOneScreen.dlg.title", RootOrDocuments(m_folders.DocumentsFolder())};
}

// The starting place depends on which folder is still wanted: a working folder is looked for from
// the documents folder, an exchange folder from the cloud sync folder, which may be absent.
FolderBrowse CAddPairRules::SecondBrowse() {
    FolderBrowse browse;
    if (m_firstIsExchange) {
        browse.titleKey = "CAddPairOneScreen.dlg.title.1";
        browse.preselected = RootOrDocuments(m_folders.DocumentsFolder());
    } else {
        browse.titleKey = "CAddPairOneScreen.dlg.title.2";
        browse.preselected = m_folders.CloudSyncFolder();
    }
    // An earlier pick overrides either default. This is the location as picked, not the folder
    // derived from it.
    if (!m_secondLocation.empty()) browse.preselected = m_secondLocation;
    return browse;
}

// At most one refusal comes back: the search that can add one runs only after code 0, for which
// RefusalFor gives none.
std::vector<FolderRefusal> CAddPairRules::FirstFolderPicked(const std::optional<std::string>& path) {
    std::vector<FolderRefusal> refusals;
    // Cleared before the test for a cancelled picker, so cancelling also turns "Create Share" off
    // until a folder is picked again. The stored paths stay as they were.
    m_firstAccepted = false;
    if (!path) return refusals;

    // A new first folder always discards the second one.
    m_secondLocation.clear();
    m_secondFolder.clear();
    m_secondAccepted = false;
    m_secondText = core::MessageTextOrEmpty(kNotSelectedKey);

    m_firstFolder = *path;
    // The kind is judged by the name first; the search below can still change it to an exchange
    // folder.
    m_firstIsExchange = m_folders.IsExchangeFolderName(m_firstFolder);
    // There is no second folder yet, so the first is checked alone. SecondLocationPicked runs the
    // check again with both.
    const int code = m_folders.CheckNewPairFolders(m_firstFolder, std::nullopt, m_firstIsExchange);
    m_firstAccepted = code == 0;
    if (auto refusal = RefusalFor(code)) refusals.push_back(*refusal);

    // A refused folder is not searched: one message box per pick is enough.
    if (m_firstAccepted && !m_firstIsExchange) {
        const auto found = m_folders.FindExchangeFolders(m_firstFolder);
        // A plain folder holding exactly one exchange folder stands for that one. If /cloud is
        // picked and the search finds only /cloud/a.exchange, the latter becomes the first folder,
        // and the share name, label and tips below are made from it.
        if (found.count == 1) {
            m_firstFolder = found.lastPath;
            m_firstIsExchange = true;
        } else if (found.count > 1) {
            // With several there is no telling which one is meant, so the pick loses its
            // acceptance and the block below leaves the name and labels alone.
            refusals.push_back({"CAddPairOneScreen.mboxTitle", "CAddPairOneScreen.manyExchFolders"});
            m_firstAccepted = false;
        }
    }

    if (m_firstAccepted) {
        // Only an empty name is filled, so a typed one is kept. A name taken from an earlier pick
        // stays too: after /home/a/docs gave "docs", picking /home/a/music leaves "docs".
        if (m_shareName.empty()) m_shareName = ShareNameFromFolder(m_firstFolder, kMaxShareNameLength);
        m_firstText = m_folders.ShortenPath(m_firstFolder, kShownPathLength);
        m_secondButtonEnabled = true;
        // Button label, button tip and password tip have to change together, as all three depend
        // on the kind of the first folder.
        if (m_firstIsExchange) {
            m_secondButtonKey = "CAddPairOneScreen.secondFolderSelectBtn3";
            m_secondButtonTip = {"CAddPairOneScreen.secondFolderSelectTipTitle3",
                                 "CAddPairOneScreen.secondFolderSelectTip3"};
            m_passwordTip = {"CAddPairOneScreen.enterPasswordTipTitle2", "CAddPairOneScreen.enterPasswordTip2"};
        } else {
            m_secondButtonKey = "CAddPairOneScreen.secondFolderSelectBtn2";
            m_secondButtonTip = {"CAddPairOneScreen.secondFolderSelectTipTitle2",
                                 "CAddPairOneScreen.secondFolderSelectTip2"};
            m_passwordTip = {"CAddPairOneScreen.enterPasswordTipTitle", "CAddPairOneScreen.enterPasswordTip"};
        }
    }
    return refusals;
}

// The picked location is not the second folder itself: the engine derives that path from the first
// folder and the location. The boolean passed along repeats the kind of the first folder.
std::vector<FolderRefusal> CAddPairRules::SecondLocationPicked(const std::optional<std::string>& location) {
    std::vector<FolderRefusal> refusals;
    m_secondAccepted = false;
    if (!location) return refusals;
    m_secondLocation = *location;
    m_secondFolder = m_firstIsExchange ? m_folders.SharedFolderPath(m_firstFolder, true, m_secondLocation)
                                       : m_folders.ExchangeFolderPath(m_firstFolder, false, m_secondLocation);
    const int code = m_folders.CheckNewPairFolders(m_firstFolder, m_secondFolder, m_firstIsExchange);
    m_secondAccepted = code == 0;
    if (auto refusal = RefusalFor(code)) refusals.push_back(*refusal);
    if (m_secondAccepted) m_secondText = m_folders.ShortenPath(m_secondFolder, kShownPathLength);
    return refusals;
}

// Judges both fields afresh at each call. On a mismatch m_password keeps its former bytes, but
// m_passwordsMatch is false, which keeps them out of PairToCreate.
void CAddPairRules::PasswordsTyped(std::string_view password, std::string_view confirmation) {
    m_passwordsMatch = false;
    m_passwordProblem.clear();
    // The typed text becomes bytes in the password code page, as on the command line; a character
    // that code page cannot hold is refused (dropping or replacing it would make another password).
    std::optional<std::string> bytes;
    // An empty password is not encoded, so `bytes` stays unset and two empty fields do not count
    // as a match.
    if (!password.empty()) bytes = core::EncodePassword(password, m_passwordProblem);
    // The confirmation is encoded only to learn what is wrong with it, and the result is wiped at
    // once. A problem of the password itself takes precedence, and an equal confirmation needs no
    // second look.
    if (m_passwordProblem.empty() && !confirmation.empty() && confirmation != password) {
        std::string confirmationProblem;
        auto other = core::EncodePassword(confirmation, confirmationProblem);
        if (other) core::WipeSecret(*other);
        m_passwordProblem = confirmationProblem;
    }
    // The fields are compared as typed, not as encoded bytes. The old password is wiped before the
    // move, which would otherwise let go of its buffer with the contents still in it.
    if (bytes && password == confirmation) {
        core::WipeSecret(m_password);
        m_password = std::move(*bytes);
        m_passwordsMatch = true;
    } else if (bytes) {
        core::WipeSecret(*bytes);
    }
}

void CAddPairRules::ShareNameTyped(const std::string& name) { m_shareName = name; }

std::string CAddPairRules::WorkingFolder() const { return m_firstIsExchange ? m_secondFolder : m_firstFolder; }

std::string CAddPairRules::ExchangeFolder() const { return m_firstIsExchange ? m_firstFolder : m_secondFolder; }

AddPairView CAddPairRules::View() const {
    AddPairView view;
    // The share name is not part of the condition: an empty one only leaves its check mark off.
    view.createEnabled = m_firstAccepted && m_secondAccepted && m_passwordsMatch;
    view.secondButtonEnabled = m_secondButtonEnabled;
    view.firstMark = m_firstAccepted;
    view.secondMark = m_secondAccepted;
    view.nameMark = !m_shareName.empty();
    view.passwordMark = m_passwordsMatch;
    view.firstText = m_firstText;
    view.secondText = m_secondText;
    view.secondButtonKey = m_secondButtonKey;
    view.secondButtonTip = m_secondButtonTip;
    view.passwordTip = m_passwordTip;
    view.passwordProblem = m_passwordProblem;
    if (m_firstAccepted) {
        view.firstValueTip = m_firstIsExchange ? FormattedTip("CAddPairOneScreen.firstFoldValueTipTitle2",
                                                              "CAddPairOneScreen.firstFoldValueTip2", m_firstFolder)
                                               : FormattedTip("CAddPairOneScreen.firstFoldValueTipTitle",
                                                              "CAddPairOneScreen.firstFoldValueTip", m_firstFolder);
        // Nested, so the second tip needs both folders accepted. Either branch shows the second
        // folder, under the role it has.
        if (m_secondAccepted) {
            view.secondValueTip = m_firstIsExchange
                                      ? FormattedTip("CAddPairOneScreen.secondFoldValueTipTitle2",
                                                     "CAddPairOneScreen.secondFoldValueTip2", WorkingFolder())
                                      : FormattedTip("CAddPairOneScreen.secondFoldValueTipTitle",
                                                     "CAddPairOneScreen.secondFoldValueTip", ExchangeFolder());
        }
    }
    return view;
}

// The result carries its own copy of the password bytes, separate from the one the destructor
// wipes.
std::optional<NewPairData> CAddPairRules::PairToCreate() const {
    if (!View().createEnabled) return std::nullopt;
    return NewPairData{WorkingFolder(), ExchangeFolder(), m_password, m_shareName};
}

}  // namespace quorvane::ui
