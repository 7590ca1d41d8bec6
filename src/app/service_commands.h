#pragma once
// What the commands do through a pair service that runs: the one-shot engine of a command run on
// its own, or the running instance answering the command line. Both print the same, because both
// go through these functions.
#include <chrono>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/engine.h"
#include "sync/sync_tally.h"

namespace quorvane::app {

// Where a command's results (out) and problems (err) go.
struct CommandOutput {
    std::ostream& out;
    std::ostream& err;
};

// "quorvane: TEXT" on the error stream; returns `code`.
int Fail(CommandOutput& io, int code, const std::string& text);

// "there is no share with the id 7".
std::string NoShareText(int id);
// Why a password change waits: `files` in the share's exchange folder are not decrypted here yet.
std::string NotYetDecryptedText(const std::string& exchangeFolder, std::size_t files);

inline constexpr const char* kWorkingFolderRole = "working folder";
inline constexpr const char* kExchangeFolderRole = "exchange folder";

// The text for a result of CheckNewPairFolders other than "fits" for a new share of `working` and
// `exchange`: which folder and why.
std::string FolderCheckText(int code, const std::string& working, const std::string& exchange);

// What follows the creation of a share, the same whether the running program or the command
// itself created it.
inline constexpr const char* kShareAddedNextText =
    "next: its first synchronisation encrypts the working folder's files into the exchange folder and decrypts "
    "those already there; a running Quorvane starts it at once, otherwise `quorvane sync` or the start of "
    "Quorvane does";

// Adds the share of `working` (created when missing; its parent exists) and `exchange`, both
// absolute and checked, and says which share it created and what comes next.
int AddShare(CommandOutput& io, const std::string& working, const std::string& exchange, const std::string& password,
             const std::string& name);
int RemoveShare(CommandOutput& io, int id);
// Accepts the share's folders as they are now (after a deliberate move or re-creation).
int ConfirmShareFolders(CommandOutput& io, int id);

// One line per share: id, name, state, working and exchange folder (tab-separated).
void WriteShareList(CommandOutput& io);

// Checks the old password, stores the new one and re-encrypts the share's files, waiting with
// `wait` (which returns how the wait ended); the standing errors are printed at the end.
using WaitForWork = std::function<Engine::WaitOutcome()>;
int ChangePassword(CommandOutput& io, int id, const std::string& oldPassword, const std::string& newPassword,
                   const WaitForWork& wait, const std::function<std::set<int>()>& sharesNeedingPassword,
                   const std::function<void()>& beforeReport);

// After a wait for the engine's work: the standing errors and the suspended shares, and the exit
// status (0 when neither exists). `beforeReport` runs once the state to report was taken (a
// one-shot command stops its engine there).
// `sharesNeedingPassword` (when given) names the shares whose files came with another password.
// `problems` (when given) receives the number of standing errors and suspended shares printed.
int ReportAfterWait(CommandOutput& io, Engine::WaitOutcome outcome,
                    const std::function<std::set<int>()>& sharesNeedingPassword, const std::string& timeoutText,
                    const std::function<void()>& beforeReport, std::size_t* problems = nullptr);

// The end of a synchronisation: what ReportAfterWait prints, then (unless `quiet`) one line that
// sums up what the engine did while `tally` was open.
int ReportSync(CommandOutput& io, Engine::WaitOutcome outcome, const SyncTally& tally, bool quiet,
               const std::function<std::set<int>()>& sharesNeedingPassword, const std::function<void()>& beforeReport);

// "synchronised: 2 encrypted, ..." (without a line end).
std::string SyncSummaryLine(const SyncCounts& counts, std::size_t errors);

// Marks the shares of `confirmDeletions` and of `restoreFolders` (false with a message when one is
// unknown) and starts a full scan of every share.
bool StartSync(CommandOutput& io, const std::vector<int>& confirmDeletions, const std::vector<int>& restoreFolders = {});

// The program's own state for `status`: "not running", "idle", "busy", "errors", "paused".
std::string RunningProgramState();
// Per share: name, state, folders, files waiting, standing errors, held deletions.
void WriteStatus(CommandOutput& io, bool json, const std::string& programState);
// The standing errors, oldest first, one per line.
void WriteStandingErrors(CommandOutput& io);

inline constexpr const char* kSyncTimeoutText = "the synchronisation did not finish within the time-out";
inline constexpr const char* kReencryptTimeoutText = "the files were not re-encrypted in time";

}  // namespace quorvane::app
