/*
 * Carries out the share commands (add, remove, confirm, list, change password, synchronise,
 * status) and reports on them through a CommandOutput. The functions work on the process-wide pair
 * service, message service and task runner, so what one of them changes the next one sees. Work
 * that takes time is started first, by StartSync or ChangePassword; its wait outcome then goes to
 * ReportAfterWait, which prints the standing problems and picks the exit status. Results go to
 * io.out and problems to io.err, with names, paths and messages escaped on their way to the
 * terminal.
 */
#include "app/service_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "core/format.h"
#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/text.h"
#include "platform/file_system.h"
#include "shares/folder_validation.h"
#include "shares/pair_service.h"
#include "shares/share_roots.h"
#include "sync/file_list.h"
#include "sync/scan_folders_task.h"
#include "sync/share_actions.h"
#include "sync/task_runner.h"
#include "ui/message_service.h"

namespace quorvane::app {
namespace {

// A share with a folder missing is not synchronised: for a command that promises a complete
// synchronisation that is a failure, although to the tray it is only an information. The reason
// follows on a line of its own when there is more to say than that a folder is missing.
std::vector<std::string> SuspendedShares() {
    std::vector<std::string> lines;
    const char* text = core::GetMessageText("CPairService.pairSuspended");
    for (const auto& pair : GetPairService().GetPairs()) {
        if (!pair->m_suspended) continue;
        lines.push_back(core::FormatText(text != nullptr ? text : "", pair->m_shareName));
        // A share with a reason takes two entries, so the size of this list is not the number of
        // suspended shares; SuspendedCount gives that.
        if (auto reason = pair->GetSuspendReason(); !reason.empty()) lines.push_back(std::move(reason));
    }
    return lines;
}

// Shares whose scan the deletion guard held: their text stands in the error list too.
bool AnyShareHeld() {
    for (const auto& pair : GetPairService().GetPairs()) {
        if (pair->m_held) return true;
    }
    return false;
}

// The standing errors, then the suspended shares, one per line: problems, so on the error stream
// (the `errors` command, whose result they are, prints them on standard output).
void PrintStandingErrors(CommandOutput& io, const std::vector<std::string>& suspended) {
    // Warnings are printed here with a mark of their own, although ErrorCount leaves them out of
    // the number in the summary.
    for (const auto& message : GetMessageService().Messages()) {
        io.err << "quorvane: " << (message->Type() == MessageWarning ? "warning: " : "")
               << core::EscapeControlCharacters(message->Text()) << "\n";
    }
    for (const auto& line : suspended) io.err << "quorvane: " << core::EscapeControlCharacters(line) << "\n";
    io.err.flush();
}

// Files met with another password than their share's: what that means and what to check before
// the share takes another one; said once, also when the engine listed it already.
void PrintPasswordHints(CommandOutput& io, const std::set<int>& shares) {
    const auto messages = GetMessageService().Messages();
    for (int id : shares) {
        auto pair = GetPairService().GetPairById(id);
        const std::string hint = core::OtherPasswordHint(id, pair ? pair->m_shareName : std::string());
        // The hint counts as listed only when a standing message has exactly the same text, so
        // both must come from core::OtherPasswordHint with the same id and name.
        // PrintStandingErrors has printed that message by then.
        const bool listed = std::any_of(messages.begin(), messages.end(),
                                        [&hint](const MessagePtr& message) { return message->Text() == hint; });
        if (!listed) io.err << "quorvane: warning: " << core::EscapeControlCharacters(hint) << "\n";
    }
}

// Read from the state file: the engine may have ended already.
bool IsReencryptionOwedOnDisk(int id) {
    CShareRootsStore roots(CShareRootsStore::DefaultPath().value_or(""));
    (void)roots.Load();
    // A share without a remembered record counts as owing nothing.
    const auto remembered = roots.Get(id);
    return remembered && remembered->reencryptionOwed;
}

// A share can be in several of these states at once and the first match wins: one that is both
// held and paused is shown as held, because the order goes from what stops the share hardest to
// what the user chose.
std::string ShareState(const Pair& pair) {
    if (pair.m_suspended) return "suspended";
    if (pair.m_held) return "held";
    if (pair.m_paused) return "paused";
    return "active";
}

struct Waiting {
    std::size_t toEncrypt = 0;
    std::size_t toDecrypt = 0;
};

Waiting FilesWaiting(Pair& pair) {
    Waiting waiting;
    auto list = pair.GetFilesList(nullptr);
    // Without a file list both counts stay 0, so a caller cannot tell this case from a share with
    // nothing waiting.
    if (!list) return waiting;
    list->ForEach([&waiting](const CFileInfo& record) {
        if (record.m_state == FileState::EncryptPending) ++waiting.toEncrypt;
        if (record.m_state == FileState::DecryptPending) ++waiting.toDecrypt;
    });
    return waiting;
}

std::size_t ErrorCount(const std::vector<MessagePtr>& messages) {
    return static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(), [](const auto& message) { return message->Type() != MessageWarning; }));
}

// Counts shares, not lines: a suspended share that also has a reason adds 1 here but two lines in
// SuspendedShares.
std::size_t SuspendedCount() {
    std::size_t count = 0;
    for (const auto& pair : GetPairService().GetPairs()) count += pair->m_suspended ? 1 : 0;
    return count;
}

// "1 backup made (\"NAME\")", "2 backups made (...)", "no backups".
std::string BackupsText(const std::vector<std::string>& backups) {
    if (backups.empty()) return "no backups";
    std::string text = std::to_string(backups.size()) + (backups.size() == 1 ? " backup made (" : " backups made (");
    for (std::size_t i = 0; i < backups.size(); ++i) {
        if (i != 0) text += ", ";
        text += "\"" + core::EscapeControlCharacters(backups[i]) + "\"";
    }
    return text + ")";
}

std::string ErrorsText(std::size_t errors) {
    if (errors == 0) return "no errors";
    return std::to_string(errors) + (errors == 1 ? " error" : " errors");
}

std::size_t ErrorsOfShare(const std::vector<MessagePtr>& messages, int id) {
    std::size_t count = 0;
    for (const auto& message : messages)
        if (message->ShareId() == id && message->Type() != MessageWarning) ++count;
    return count;
}

}  // namespace

// Returns the code it was given, so that a command can print its problem and end in one statement.
// The text is escaped here, so callers pass paths and names raw; escaping them before would do it
// twice.
int Fail(CommandOutput& io, int code, const std::string& text) {
    io.err << "quorvane: " << core::EscapeControlCharacters(text) << "\n";
    return code;
}

std::string NotYetDecryptedText(const std::string& exchangeFolder, std::size_t files) {
    return std::to_string(files) + (files == 1 ? " file" : " files") + " in the exchange folder " + exchangeFolder +
           " could not be decrypted on this computer yet (is the working folder there? do they wait for the "
           "password they came with?); after a change this computer could not open them any more. The password "
           "stays as it was: change it once `quorvane sync` has decrypted them";
}

// Each use of this text goes through Fail with kExitBadFolder, so an unknown id gives scripts the
// same status whichever command met it.
std::string NoShareText(int id) { return "there is no share with the id " + std::to_string(id); }

// Compares with the shares that exist at the moment of the call, so it has to run before the new
// share is added. The text comes back unescaped, as Fail and the log take it.
std::string FolderCheckText(int code, const std::string& working, const std::string& exchange) {
    std::vector<ShareFolders> existing;
    for (const auto& pair : GetPairService().GetPairs())
        existing.emplace_back(pair->m_workingFolder, pair->m_exchangeFolder);
    return FolderProblemText(
        ExplainFolderCheck(code, working, exchange, existing, kWorkingFolderRole, kExchangeFolderRole));
}

int AddShare(CommandOutput& io, const std::string& working, const std::string& exchange, const std::string& password,
             const std::string& name) {
    CPairService& service = GetPairService();
    // Remembered before anything is created: only a folder made by this call may be taken away
    // again when the share is refused.
    const bool createdWorking = !platform::PathExists(working);
    if (createdWorking && !platform::CreateFolders(working, 0777))
        return Fail(io, kExitBadFolder,
                    FolderProblemText(working, kWorkingFolderRole,
                                      "it cannot be created: " + std::string(std::strerror(errno))));
    const int code = service.CheckNewPairFolders(working, exchange);
    if (code != kFoldersFit) {
        // rmdir removes nothing but an empty folder, so files that someone put there in the
        // meantime keep it in place.
        if (createdWorking) ::rmdir(working.c_str());
        const std::string text = FolderCheckText(code, working, exchange);
        WriteLog(LogLevel::ERROR, "The share of %s and %s is refused: %s", working, exchange, text);
        return Fail(io, kExitBadFolder, text);
    }
    // The share is built only after its folders have passed the check, and its id is printed only
    // after the service has accepted it; a script that reads a number therefore has a share that
    // was added.
    auto pair = std::make_shared<Pair>(working, exchange, password, name);
    if (!service.AddUpdatePair(pair)) return Fail(io, kExitFailure, "the share cannot be added");
    // The id alone on standard output, as scripts read it; what it means for the user on standard error.
    io.out << pair->m_id << "\n";
    io.err << "quorvane: share " << pair->m_id << " \"" << core::EscapeControlCharacters(pair->m_shareName)
           << "\" created: working folder " << core::EscapeControlCharacters(working) << ", exchange folder "
           << core::EscapeControlCharacters(exchange) << "\n"
           << "quorvane: " << kShareAddedNextText << "\n";
    return kExitSuccess;
}

int RemoveShare(CommandOutput& io, int id) {
    auto pair = GetPairService().GetPairById(id);
    if (!pair) return Fail(io, kExitBadFolder, NoShareText(id));
    // The pair was fetched before the removal because the message afterwards still needs its name.
    if (!GetPairService().RemovePair(id))
        return Fail(io, kExitFailure, "the list of shares cannot be saved; the share stays");
    io.out << "share " << id << " \"" << core::EscapeControlCharacters(pair->m_shareName)
           << "\" removed; its folders and their files stay\n";
    return kExitSuccess;
}

int ConfirmShareFolders(CommandOutput& io, int id) {
    CPairService& service = GetPairService();
    auto pair = service.GetPairById(id);
    switch (service.ConfirmFolders(id)) {
        case CPairService::ConfirmResult::Confirmed:
            io.out << "the folders of share " << id << " \"" << core::EscapeControlCharacters(pair->m_shareName)
                   << "\" are accepted as they are now\n";
            return kExitSuccess;
        case CPairService::ConfirmResult::UnknownShare:
            return Fail(io, kExitBadFolder, NoShareText(id));
        case CPairService::ConfirmResult::FoldersMissing:
            return Fail(
                io, kExitBadFolder,
                "the folders of share " + std::to_string(id) + " are not both there" +
                    (pair ? " (" + pair->m_workingFolder + ", " + pair->m_exchangeFolder + ")" : std::string()) +
                    "; nothing was confirmed");
        // Leaves the switch for the failure after it, which so also answers a result that has no
        // case of its own.
        case CPairService::ConfirmResult::NotSaved:
            break;
    }
    return Fail(io, kExitFailure, "the state of the share's folders cannot be saved; nothing was confirmed");
}

// One line per share with five fields parted by tabs: id, name, state, working folder, exchange
// folder. The state is coarser than in WriteStatus: a held or paused share reads as active here,
// and a debt of re-encryption is added in brackets, as in "active (re-encryption owed)".
void WriteShareList(CommandOutput& io) {
    CPairService& service = GetPairService();
    for (const auto& pair : service.GetPairs()) {
        std::string state = pair->m_suspended ? "suspended" : "active";
        if (service.IsReencryptionOwed(pair->m_id)) state += " (re-encryption owed)";
        io.out << pair->m_id << '\t' << core::EscapeControlCharacters(pair->m_shareName) << '\t' << state << '\t'
               << core::EscapeControlCharacters(pair->m_workingFolder) << '\t'
               << core::EscapeControlCharacters(pair->m_exchangeFolder) << "\n";
    }
}

// Common end of the commands that wait for the engine. `beforeReport` is where a caller can stop
// the engine; it runs once on either path, before anything is printed. `problems` is written only
// when the run was not interrupted, so a caller that reads it has to give it a value first. Both
// functions and the pointer may be empty.
int ReportAfterWait(CommandOutput& io, Engine::WaitOutcome outcome,
                    const std::function<std::set<int>()>& sharesNeedingPassword, const std::string& timeoutText,
                    const std::function<void()>& beforeReport, std::size_t* problems) {
    if (outcome == Engine::WaitOutcome::Interrupted) {
        // Stopping the engine stops every copy under way; each removes its temporary file.
        if (beforeReport) beforeReport();
        return Fail(io, kExitFailure,
                    "interrupted; what was copied so far is kept, and the next run goes on from there");
    }
    // Any outcome left other than TimedOut counts as finished. After a timeout the standing
    // problems are still printed, and the timeout text comes last.
    const bool finished = outcome != Engine::WaitOutcome::TimedOut;
    // The state of the shares is taken before beforeReport and the messages after it, so the
    // report shows the shares as the wait left them and also includes messages that came up while
    // beforeReport ran.
    const auto suspended = SuspendedShares();
    const bool held = AnyShareHeld();
    if (beforeReport) beforeReport();
    // With 2 errors, 1 warning and 1 suspended share this gives 3. A held share adds nothing of
    // its own, since its text is already among the messages.
    if (problems != nullptr) *problems = ErrorCount(GetMessageService().Messages()) + SuspendedCount();
    PrintStandingErrors(io, suspended);
    if (sharesNeedingPassword) PrintPasswordHints(io, sharesNeedingPassword());
    if (!finished) return Fail(io, kExitFailure, timeoutText);
    // Stricter than the number of problems: success needs an empty message list, no suspended
    // share and no held one. The password hints printed above do not change the status by
    // themselves.
    return GetMessageService().MessageCount() == 0 && suspended.empty() && !held ? kExitSuccess : kExitFailure;
}

// With 3 files encrypted, 1 deleted in the working folder and 1 error the line reads
// "synchronised: 3 encrypted, 0 decrypted, deleted 1 in the working folder and 0 in the exchange
// folder, no backups, 1 error".
std::string SyncSummaryLine(const SyncCounts& counts, std::size_t errors) {
    return "synchronised: " + std::to_string(counts.encrypted) + " encrypted, " + std::to_string(counts.decrypted) +
           " decrypted, deleted " + std::to_string(counts.deletedInWorking) + " in the working folder and " +
           std::to_string(counts.deletedInExchange) + " in the exchange folder, " + BackupsText(counts.backups) + ", " +
           ErrorsText(errors);
}

// `quiet` drops the summary alone; the problems have been printed by ReportAfterWait in any case.
// The summary also appears after a timeout or with errors, so its presence does not mean success:
// the returned code does.
int ReportSync(CommandOutput& io, Engine::WaitOutcome outcome, const SyncTally& tally, bool quiet,
               const std::function<std::set<int>()>& sharesNeedingPassword, const std::function<void()>& beforeReport) {
    std::size_t problems = 0;
    const int code = ReportAfterWait(io, outcome, sharesNeedingPassword, kSyncTimeoutText, beforeReport, &problems);
    // An interrupted run has said so; what it did is in the log.
    if (quiet || outcome == Engine::WaitOutcome::Interrupted) return code;
    // The tally is read only now, after beforeReport has run, so files finished up to that point
    // are in the counts.
    io.out << SyncSummaryLine(tally.Counts(), problems) << "\n";
    io.out.flush();
    return code;
}

// Works in two rounds, each with its own wait: first the files still waiting for decryption, then
// the re-encryption that the change sets off. Failures up to and including ChangeSharePassword
// return at once with a text of their own; after it the password has changed, and a failing status
// speaks of the work that followed.
int ChangePassword(CommandOutput& io, int id, const std::string& oldPassword, const std::string& newPassword,
                   const WaitForWork& wait, const std::function<std::set<int>()>& sharesNeedingPassword,
                   const std::function<void()>& beforeReport) {
    CPairService& service = GetPairService();
    auto pair = service.GetPairById(id);
    if (!pair) return Fail(io, kExitBadFolder, NoShareText(id));
    // An empty old password is refused before the comparison, so it does not match even a share
    // whose stored password is empty.
    if (oldPassword.empty() || oldPassword != pair->GetPassword())
        return Fail(io, kExitWrongPassword, core::MessageTextOrEmpty("CQuorvaneDlg.changePassDlg.errMess"));

    // Files that arrived and are not decrypted here yet are decrypted first, with the password they
    // came with: after the change this computer would not know it any more.
    if (FilesNotYetDecrypted(id) > 0) {
        DecryptWaitingFiles(id);
        // Only an interruption ends the command here. After a timeout or with files that failed,
        // ChangeSharePassword is still asked, and its NotYetDecrypted answer gives the number of
        // files that stand in the way.
        if (wait() == Engine::WaitOutcome::Interrupted)
            return Fail(io, kExitFailure, "interrupted; the password stays as it was");
    }
    std::size_t notYetDecrypted = 0;
    switch (ChangeSharePassword(id, newPassword, &notYetDecrypted)) {
        case PasswordChangeResult::Changed:
            break;
        case PasswordChangeResult::NotYetDecrypted:
            return Fail(io, kExitFailure, NotYetDecryptedText(pair->m_exchangeFolder, notYetDecrypted));
        case PasswordChangeResult::UnknownShare:
            return Fail(io, kExitBadFolder, NoShareText(id));
        case PasswordChangeResult::StateNotSaved:
            return Fail(io, kExitFailure, "the state of the shares cannot be saved; the password stays as it was");
        case PasswordChangeResult::ListNotSaved:
            return Fail(io, kExitFailure, "the list of shares cannot be saved; the password stays as it was");
    }
    const int result = ReportAfterWait(io, wait(), sharesNeedingPassword, kReencryptTimeoutText, beforeReport);
    // Asked after ReportAfterWait, because the debt is settled, or not, by the work just waited
    // for. The result keeps the status from the report, and when the debt is gone but problems
    // stand, neither text is printed: the problems already have been.
    if (IsReencryptionOwedOnDisk(id)) {
        io.err << "quorvane: the new password is saved; the files of share " << id
               << " are encrypted with it as soon as the share can be synchronised (`quorvane sync`)\n";
    } else if (result == kExitSuccess) {
        io.out << "the password of share " << id << " \"" << core::EscapeControlCharacters(pair->m_shareName)
               << "\" is changed, and its files are encrypted with it\n";
    }
    return result;
}

bool StartSync(CommandOutput& io, const std::vector<int>& confirmDeletions, const std::vector<int>& restoreFolders) {
    // Checks the ids of both lists before any flag is set: with the ids 1 and 9, where 9 is
    // unknown, share 1 stays unconfirmed and no synchronisation starts.
    for (const auto* ids : {&confirmDeletions, &restoreFolders}) {
        for (int id : *ids) {
            if (!GetPairService().GetPairById(id)) {
                Fail(io, kExitBadFolder, NoShareText(id));
                return false;
            }
        }
    }
    for (int id : confirmDeletions) {
        // Looked up again and tested, since the earlier check holds no reference to the share. An
        // id given twice sets the same flag again, and one in both lists gets both flags.
        if (auto pair = GetPairService().GetPairById(id)) pair->m_deletionsConfirmed = true;
    }
    for (int id : restoreFolders) {
        if (auto pair = GetPairService().GetPairById(id)) pair->m_restoreHeld = true;
    }
    // Comes after the flags, so that the scans it sets off can find them.
    GetPairService().SyncAllPairs();
    return true;
}

std::string RunningProgramState() {
    TaskRunner& runner = GetTaskRunner();
    // Work under way hides errors and pauses: as long as a task is queued or running the answer is
    // busy, and the tray state is asked only when both counts are 0.
    if (runner.Queue().Count() != 0 || runner.Pool().Count() != 0) return "busy";
    switch (GetMessageService().IdleTrayState()) {
        case TrayErrors:
            return "errors";
        case TrayPaused:
            return "paused";
        default:
            return "idle";
    }
}

void WriteStatus(CommandOutput& io, bool json, const std::string& programState) {
    // One copy of the messages serves all shares, so their error counts belong to the same moment.
    const auto messages = GetMessageService().Messages();
    nlohmann::json shares = nlohmann::json::array();
    std::string text = "Quorvane: " + programState + "\n";
    for (const auto& pair : GetPairService().GetPairs()) {
        const Waiting waiting = FilesWaiting(*pair);
        const std::size_t errors = ErrorsOfShare(messages, pair->m_id);
        const std::string state = ShareState(*pair);
        // Empty unless deletions are held; the JSON has the key either way, while the text form
        // leaves the line out.
        const std::string held = pair->m_held ? pair->GetHeldText() : std::string();
        if (json) {
            // Names and paths go in unescaped, because the JSON writer does its own escaping;
            // escaping them here too would change what a program reads back.
            shares.push_back({{"id", pair->m_id},
                              {"name", pair->m_shareName},
                              {"state", state},
                              {"working", pair->m_workingFolder},
                              {"exchange", pair->m_exchangeFolder},
                              {"toEncrypt", waiting.toEncrypt},
                              {"toDecrypt", waiting.toDecrypt},
                              {"errors", errors},
                              {"heldDeletions", pair->m_held.load()},
                              {"heldText", held}});
            continue;
        }
        text += "share " + std::to_string(pair->m_id) + " \"" + core::EscapeControlCharacters(pair->m_shareName) +
                "\": " + state + "\n";
        text += "  working folder: " + core::EscapeControlCharacters(pair->m_workingFolder) + "\n";
        text += "  exchange folder: " + core::EscapeControlCharacters(pair->m_exchangeFolder) + "\n";
        text += "  waiting: " + std::to_string(waiting.toEncrypt) + " to encrypt, " +
                std::to_string(waiting.toDecrypt) + " to decrypt\n";
        text += "  errors: " + std::to_string(errors) + "\n";
        if (pair->m_held) text += "  deletions held: " + core::EscapeControlCharacters(held) + "\n";
    }
    if (json) {
        const nlohmann::json status{{"version", 1}, {"program", programState}, {"shares", shares}};
        // Written on a single line. File names may hold bytes that are not UTF-8, on which dump
        // throws by default; the replace handler puts U+FFFD in their place.
        io.out << status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        io.out << text;
    }
}

// The same messages and suspended shares as in PrintStandingErrors, but as a result: on standard
// output, without the program's name in front and without a mark on warnings.
void WriteStandingErrors(CommandOutput& io) {
    for (const auto& message : GetMessageService().Messages())
        io.out << core::EscapeControlCharacters(message->Text()) << "\n";
    for (const auto& line : SuspendedShares()) io.out << core::EscapeControlCharacters(line) << "\n";
}

}  // namespace quorvane::app
