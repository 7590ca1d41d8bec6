#pragma once
// The state rules of the "New Shared Folder" dialog without a window system: which folder was
// picked first and whether it is an exchange folder, the derived second folder, the passwords and
// the share name, and from them which controls are enabled, which check marks show, and which
// labels, tooltips and refusals the dialog shows. The folder checks themselves are the engine's,
// reached through IAddPairFolders.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::ui {

// The engine's folder operations the dialog uses; the program gives the real ones.
class IAddPairFolders {
  public:
    virtual ~IAddPairFolders() = default;
    virtual bool IsExchangeFolderName(const std::string& path) = 0;
    // A folder check code: 0 fit, 1 overlap, 2 root, 3 not watchable, 4 not available, 5 the
    // exchange folder (`second`, or `first` when `firstIsExchange`) holds files that are not encrypted.
    virtual int CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                                    bool firstIsExchange) = 0;
    struct Found {
        int count = 0;
        std::string lastPath;
    };
    virtual Found FindExchangeFolders(const std::string& folder) = 0;
    virtual std::string SharedFolderPath(const std::string& first, bool firstIsExchange,
                                         const std::string& location) = 0;
    virtual std::string ExchangeFolderPath(const std::string& first, bool firstIsExchange,
                                           const std::string& location) = 0;
    virtual std::string ShortenPath(const std::string& path, std::size_t maxLength) = 0;
    virtual std::optional<std::string> DocumentsFolder() = 0;
    virtual std::optional<std::string> CloudSyncFolder() = 0;
};

// A message box to show: caption and text by catalogue key, or the text itself when the catalogue
// has none for it (`textKey` empty).
struct FolderRefusal {
    std::string captionKey;
    std::string textKey;
    std::string text{};
    bool operator==(const FolderRefusal&) const = default;
};
// The text a refusal shows.
std::string RefusalText(const FolderRefusal& refusal);

// A tooltip by catalogue keys.
struct TipKeys {
    std::string titleKey;
    std::string textKey;
    bool operator==(const TipKeys&) const = default;
};

// A tooltip with its texts already looked up and formatted; empty when the control has none.
struct TipText {
    std::string title;
    std::string text;
    bool operator==(const TipText&) const = default;
};

// How a folder picker opens: its title key and the folder shown first (none: the picker's own).
struct FolderBrowse {
    std::string titleKey;
    std::optional<std::string> preselected;
    bool operator==(const FolderBrowse&) const = default;
};

// What the dialog shows now.
struct AddPairView {
    bool createEnabled = false;
    bool secondButtonEnabled = false;
    bool firstMark = false;
    bool secondMark = false;
    bool nameMark = false;
    bool passwordMark = false;
    std::string firstText;   // the shortened first folder, or the "select" hint
    std::string secondText;  // the shortened second folder, or the "select" hint
    std::string secondButtonKey;
    TipKeys secondButtonTip;
    TipKeys passwordTip;
    TipText firstValueTip;
    TipText secondValueTip;
    // Why the typed password cannot be used (a character the password code page cannot hold, too
    // long); empty when there is nothing to say.
    std::string passwordProblem;
};

// The share the dialog creates.
struct NewPairData {
    std::string workingFolder;
    std::string exchangeFolder;
    std::string password;  // bytes in the password code page
    std::string shareName;
};

class CAddPairRules {
  public:
    static constexpr std::size_t kShownPathLength = 50;
    static constexpr std::size_t kMaxShareNameLength = 199;

    explicit CAddPairRules(IAddPairFolders& folders);
    ~CAddPairRules();
    CAddPairRules(const CAddPairRules&) = delete;
    CAddPairRules& operator=(const CAddPairRules&) = delete;

    FolderBrowse FirstBrowse();
    FolderBrowse SecondBrowse();
    // The folder chosen first, or nullopt when the picker was cancelled. Returns the message boxes
    // to show, in order.
    std::vector<FolderRefusal> FirstFolderPicked(const std::optional<std::string>& path);
    // The location chosen for the second folder, or nullopt when the picker was cancelled. The check
    // creates the second folder when it is missing.
    std::vector<FolderRefusal> SecondLocationPicked(const std::optional<std::string>& location);
    // The two password fields as typed (UTF-8).
    void PasswordsTyped(std::string_view password, std::string_view confirmation);
    void ShareNameTyped(const std::string& name);

    // The share name as the dialog shows it (filled from the first folder when it was empty).
    const std::string& ShareName() const { return m_shareName; }
    bool FirstIsExchange() const { return m_firstIsExchange; }
    const std::string& FirstFolder() const { return m_firstFolder; }
    // The working and the exchange folder of the share as picked so far.
    std::string WorkingFolder() const;
    std::string ExchangeFolder() const;
    AddPairView View() const;
    // The share to create; nullopt while "Create Share" is not enabled.
    std::optional<NewPairData> PairToCreate() const;

  private:
    IAddPairFolders& m_folders;
    std::string m_firstFolder;
    bool m_firstIsExchange = false;
    bool m_firstAccepted = false;
    std::string m_secondLocation;
    std::string m_secondFolder;  // derived from the location
    bool m_secondAccepted = false;
    bool m_passwordsMatch = false;
    std::string m_password;
    std::string m_passwordProblem;
    std::string m_shareName;
    std::string m_firstText;
    std::string m_secondText;
    bool m_secondButtonEnabled = false;
    std::string m_secondButtonKey;
    TipKeys m_secondButtonTip;
    TipKeys m_passwordTip;

    static std::optional<FolderRefusal> RefusalFor(int code);
};

// The last path component of `folder`, at most `maxCodePoints` long.
std::string ShareNameFromFolder(std::string_view folder, std::size_t maxCodePoints);

}  // namespace quorvane::ui
