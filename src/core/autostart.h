#pragma once
// "Start with the desktop": the program's entry in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart), switched by the user from the tray or the command line, and on by
// default once the first share exists, unless the user has chosen before.
#include <optional>
#include <string>

namespace quorvane::core {

inline constexpr const char* kAutostartEntryName = "quorvane.desktop";
// Seconds the desktop waits before it starts the program, so that the panel's tray is up first.
inline constexpr int kAutostartDelaySeconds = 5;

class Autostart {
  public:
    // `entryPath`: the autostart entry; `choiceFile`: a file whose presence says that the switch
    // was set (by the user either way, or once by the default), so that the default never
    // overrules the user.
    Autostart(std::string entryPath, std::string choiceFile);
    // This user's: $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) and the choice in the
    // application data folder. nullopt without a home folder or a data folder.
    static std::optional<Autostart> ForUser();

    // True while the entry is there and not switched off by the desktop's own settings.
    bool IsEnabled() const;
    // The user's switch: writes (starting `executable`) or removes the entry, and remembers that
    // the user chose. False when the entry could not be written or removed.
    [[nodiscard]] bool Set(bool on, const std::string& executable);
    // The default after the first share: switches on unless the switch was set before (by the
    // user, or by this default once already). True when the entry was written.
    bool EnableByDefault(const std::string& executable);

    const std::string& EntryPath() const { return m_entryPath; }

  private:
    std::string m_entryPath;
    std::string m_choiceFile;

    bool Write(bool on, const std::string& executable) const;
    void RememberDecided() const;
};

// The autostart entry that starts `executable` (a desktop entry with a start delay).
std::string AutostartEntryContent(const std::string& executable);
// One argument of a desktop entry's Exec key: quoted, with the characters the format reserves
// escaped, so that any path (spaces, quotes, '$', '%') reaches the program unchanged.
std::string QuoteDesktopExecArgument(const std::string& argument);

}  // namespace quorvane::core
