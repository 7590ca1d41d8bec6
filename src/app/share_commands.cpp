// share add | list | restore | remove | password | confirm-folders, and sync: the engine's face for scripts and
// servers.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/console_sink.h"
#include "app/engine.h"
#include "app/instance_client.h"
#include "app/password_input.h"
#include "app/progress_line.h"
#include "app/service_commands.h"
#include "app/stop_signals.h"
#include "core/app_data_folder.h"
#include "core/format.h"
#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "core/startup.h"
#include "core/text.h"
#include "crypto/file_naming.h"
#include "crypto/file_obj_encryption.h"
#include "platform/file_system.h"
#include "platform/own_files.h"
#include "shares/folder_validation.h"
#include "shares/pair_service.h"
#include "shares/pairs_list.h"
#include "shares/share_roots.h"
#include "sync/file_list.h"
#include "sync/state_file_reader.h"
#include "sync/sync_progress.h"
#include "ui/message_service.h"

namespace quorvane::app {
namespace {

// Time given to the running program beyond a command's own time-out, to send its answer.
constexpr std::chrono::seconds kAnswerMargin{60};

int Fail(int code, const std::string& text) {
    std::cerr << "quorvane: " << core::EscapeControlCharacters(text) << "\n";
    return code;
}

// Commands that change shares or synchronise need the single-instance guard. A running program
// that answers does such a command's work itself; one held here does not answer.
std::unique_ptr<platform::InstanceGuard> TakeGuard(int& exitCode) {
    auto guard = core::AcquireSingleInstanceGuard(/*closeRunning=*/false);
    if (guard.outcome == core::GuardOutcome::Acquired) return std::move(guard.guard);
    const bool running = guard.outcome == core::GuardOutcome::AlreadyRunning;
    exitCode = Fail(running ? kExitNotAnswered : kExitFailure,
                    running ? std::string(core::kAlreadyRunningText) +
                                  " and does not answer the command line; try again once it has started, or end "
                                  "it with `quorvane --close-running`"
                            : guard.problem);
    return nullptr;
}

// Commands that replace the list of shares under the running program's feet: it must end first.
bool HeldByRunningInstance(const std::string& command, int& exitCode) {
    if (!InstanceAnswers()) return false;
    exitCode = Fail(kExitFailure,
                    "the running Quorvane holds the list of shares: end it first (`quorvane quit`), "
                    "then run `quorvane " +
                        command + "` again");
    return true;
}

// The engine of a one-shot command: no folder watchers, since the command scans every share it
// deals with by itself, and no watching of the mount table unless asked for.
EngineOptions OneShotEngineOptions() {
    EngineOptions options;
    options.watchMounts = false;
    options.watchFolders = false;
    return options;
}

std::unique_ptr<Engine> StartEngine(const EngineOptions& options, int& exitCode) {
    auto engine = std::make_unique<Engine>(options);
    std::string error;
    if (engine->Start(&error)) return engine;
    exitCode = Fail(kExitFailure, error);
    return nullptr;
}

// A list of shares that is there but could not be read stops every command that uses or changes
// shares: nothing may be decided, added or saved as if there were none.
bool ListRefused(int& exitCode) {
    auto refusal = GetPairService().ListRefusal();
    if (!refusal) return false;
    exitCode = Fail(kExitFailure, *refusal);
    return true;
}

// An absolute path without a trailing '/', resolved against the current folder; the last
// element need not exist.
std::optional<std::string> AbsoluteFolder(std::string path) {
    if (path.empty()) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
        path = platform::JoinPath(cwd, path);
    }
    // Resolve the parent (it must exist), keep the last element as given.
    const std::string parent = platform::ParentPath(path);
    const std::string name(platform::FileNamePart(path));
    if (name == "." || name == "..") {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
        return std::string(resolved);
    }
    char resolvedParent[PATH_MAX];
    if (parent.empty() || ::realpath(parent.c_str(), resolvedParent) == nullptr) return std::nullopt;
    return platform::JoinPath(resolvedParent, name);
}

// A typing mistake in the confirmation is asked again, up to three times in all.
constexpr int kPasswordTries = 3;

std::optional<std::string> AskTwice(const std::string& prompt, const std::string& confirmPrompt, int& exitCode) {
    const std::string mismatch = core::MessageTextOrEmpty("PasswordDlg.wrongPassword");
    for (int attempt = 1; attempt <= kPasswordTries; ++attempt) {
        auto first = ReadPasswordFromTerminal(prompt);
        if (!first) {
            exitCode = Fail(kExitUsage, attempt == 1 ? "no terminal to ask for the password on: use --password-stdin"
                                                     : "no password given");
            return std::nullopt;
        }
        auto second = ReadPasswordFromTerminal(confirmPrompt);
        if (second && *first == *second) {
            core::WipeSecret(*second);
            return first;
        }
        if (second) core::WipeSecret(*second);
        core::WipeSecret(*first);
        if (!second) {
            exitCode = Fail(kExitUsage, "no password given");
            return std::nullopt;
        }
        if (attempt == kPasswordTries) break;
        std::cerr << "quorvane: " << mismatch << "; please type it again\n";
    }
    exitCode = Fail(kExitUsage, mismatch);
    return std::nullopt;
}

// The typed text as password bytes in the code page of passwords (other computers of the share
// make theirs the same way); refused with a message when it cannot be.
std::optional<std::string> ToPasswordBytes(std::optional<std::string> typed, int& exitCode, int codePage) {
    std::string problem;
    auto bytes = core::EncodePassword(*typed, codePage, problem);
    core::WipeSecret(*typed);
    if (!bytes) exitCode = Fail(kExitUsage, problem);
    return bytes;
}

// An empty password, or one that cannot be written in the code page of passwords (`codePage`, a
// share's own, or else the program's), is refused.
std::optional<std::string> CheckPassword(std::optional<std::string> password, int& exitCode,
                                         int codePage = core::PasswordCodePage()) {
    if (!password) {
        // A prompt that gave up has said why already.
        if (exitCode == kExitSuccess) exitCode = Fail(kExitUsage, "no password on standard input");
        return std::nullopt;
    }
    if (password->empty()) {
        exitCode = Fail(kExitUsage, core::MessageTextOrEmpty("PasswordDlg.enterPassword"));
        return std::nullopt;
    }
    if (password->find('\0') != std::string::npos) {
        core::WipeSecret(*password);
        exitCode = Fail(kExitUsage, "the password contains a NUL byte");
        return std::nullopt;
    }
    return ToPasswordBytes(std::move(password), exitCode, codePage);
}

struct ShareAddOptions {
    std::string working;
    std::string exchange;
    std::string name;
    bool passwordFromStdin = false;
    bool startOver = false;
};

constexpr std::string_view kExchangeSuffix = ".exchange";

bool EndsWithExchangeSuffix(std::string_view path) {
    return path.size() > kExchangeSuffix.size() &&
           std::equal(kExchangeSuffix.rbegin(), kExchangeSuffix.rend(), path.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Decrypted files are as private as their folder: one of another user, or one that others can
// write (and so fill with links, or empty and replace), is refused.
std::optional<std::string> WorkingFolderProblem(const std::string& working) {
    const auto problem = [&working](const std::string& reason) {
        return FolderProblemText(working, kWorkingFolderRole, reason);
    };
    if (IsExchangeFolderName(working))
        return problem(
            "it has the name of an exchange folder; to join a share, give its exchange folder as EXCHANGE and a new "
            "or ordinary folder as WORKING");
    struct stat st {};
    if (::stat(working.c_str(), &st) != 0) return std::nullopt;  // made by the command, as the user's own
    if (!S_ISDIR(st.st_mode)) return problem("it is not a folder");
    if (st.st_uid != ::geteuid())
        return problem("it belongs to another user, who could read the decrypted files; choose a folder of your own");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return problem(
            "other users can write to it and could read or replace the decrypted files; make it yours "
            "alone with `chmod go-w " +
            working + "`");
    return std::nullopt;
}

// The exchange folder may be shared with the cloud client's account, but must be the user's own.
std::optional<std::string> ExchangeFolderProblem(const std::string& exchange) {
    struct stat st {};
    if (::stat(exchange.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode)) return FolderProblemText(exchange, kExchangeFolderRole, "it is not a folder");
    if (st.st_uid != ::geteuid())
        return FolderProblemText(
            exchange, kExchangeFolderRole,
            "it belongs to another user; it may be shared with the cloud client's account, but must be yours");
    return std::nullopt;
}

enum class PasswordCheck { Opens, Wrong, NothingToTell };

// The password against the first encrypted files of an existing exchange folder (their markers):
// the first file that tells decides.
PasswordCheck OpensExchangeFiles(const std::string& exchange, const std::string& password) {
    if (!platform::IsDirectory(exchange)) return PasswordCheck::NothingToTell;
    FolderWalkReport report;
    for (const CFileInfo& entry : CFilesList::WalkFolderTree(exchange, nullptr, report)) {
        if (!entry.m_name.ends_with(kEncryptedSuffix)) continue;
        switch (CFileObjEncryption::CheckPassword(platform::RootedPath(exchange, entry.m_name), password)) {
            case kEncryptionSuccess:
                return PasswordCheck::Opens;
            case kEncryptionWrongPassword:
                return PasswordCheck::Wrong;
            default:
                break;  // an empty or damaged file tells nothing: the next one
        }
    }
    return PasswordCheck::NothingToTell;
}

int ShareAdd(const ShareAddOptions& options) {
    int exitCode = kExitSuccess;
    auto working = AbsoluteFolder(options.working);
    auto exchange = AbsoluteFolder(options.exchange);
    if (!working)
        return Fail(kExitBadFolder, FolderProblemText(options.working, kWorkingFolderRole,
                                                      "the folder that would hold it does not exist"));
    if (!exchange)
        return Fail(kExitBadFolder, FolderProblemText(options.exchange, kExchangeFolderRole,
                                                      "the folder that would hold it does not exist"));
    if (auto problem = WorkingFolderProblem(*working)) return Fail(kExitBadFolder, *problem);
    if (!platform::PathExists(*exchange) && !EndsWithExchangeSuffix(*exchange)) {
        // Other computers join a share by finding its exchange folder by this name.
        *exchange += kExchangeSuffix;
        std::cerr << "quorvane: the exchange folder is " << core::EscapeControlCharacters(*exchange)
                  << " (other computers recognise an exchange folder by the ending " << kExchangeSuffix << ")\n";
    }
    if (auto problem = ExchangeFolderProblem(*exchange)) return Fail(kExitBadFolder, *problem);
    // With the program running, it adds the share itself: its list is never written by two.
    if (options.startOver && HeldByRunningInstance("share add --start-over", exitCode)) return exitCode;
    const bool running = !options.startOver && InstanceAnswers();
    std::unique_ptr<platform::InstanceGuard> guard;
    if (!running) {
        guard = TakeGuard(exitCode);
        if (!guard) return exitCode;
        // Said before the password is asked for: the refusal stands whatever is typed.
        if (auto standing = CPairsList::StandingRefusal(); standing && !options.startOver)
            return Fail(kExitFailure, CPairsList::RefusalText(*standing));
    }

    auto password = CheckPassword(
        options.passwordFromStdin ? ReadLineFromStdin() : AskTwice("Password: ", "Confirm password: ", exitCode),
        exitCode);
    if (!password) return exitCode == kExitSuccess ? kExitFailure : exitCode;
    const core::WipedOnExit wipePassword(*password);
    // Joining a share: a wrong password would encrypt every local file into the shared folder
    // under a password that the other computers do not have.
    if (OpensExchangeFiles(*exchange, *password) == PasswordCheck::Wrong)
        return Fail(kExitWrongPassword, "the files in the exchange folder " + *exchange +
                                            " were encrypted with another password; nothing was created");

    if (running) {
        std::string hex = PasswordToHex(*password);
        const core::WipedOnExit wipeHex(hex);
        const nlohmann::json arguments{
            {"working", *working}, {"exchange", *exchange}, {"name", options.name}, {"password", hex}};
        if (auto answered = RunOnInstance("share add", arguments)) return *answered;
        // It ended meanwhile: the command goes on by itself.
        guard = TakeGuard(exitCode);
        if (!guard) return exitCode;
    }

    auto engine = StartEngine(OneShotEngineOptions(), exitCode);
    if (!engine) return exitCode;
    CPairService& service = GetPairService();
    if (options.startOver) {
        if (!service.StartNewList()) return Fail(kExitFailure, "the refusal of the list of shares cannot be ended");
    } else if (ListRefused(exitCode)) {
        return exitCode;
    }
    CommandOutput io{std::cout, std::cerr};
    return AddShare(io, *working, *exchange, *password, options.name);
}

// A folder that is there and is the one the share remembers (a share without a remembered
// identity takes the folder as it is, as the engine does).
bool IsShareFolder(const std::string& folder, const std::optional<FolderIdentity>& remembered) {
    const auto identity = ReadFolderIdentity(folder);
    return identity && (!remembered || IsSameFolder(*remembered, *identity));
}

int ShareList() {
    if (auto answered = RunOnInstance("share list", nlohmann::json::object())) return *answered;
    auto path = CPairsList::GetFileName();
    if (!path) return Fail(kExitFailure, core::AppDataFolderProblem());
    if (auto standing = CPairsList::StandingRefusal()) return Fail(kExitFailure, CPairsList::RefusalText(*standing));
    std::string bytes;
    std::string problem;
    const StateFileRead read = ReadStateFile(*path, nullptr, bytes, &problem);
    if (read == StateFileRead::CannotOpen) return kExitSuccess;  // no shares yet
    std::optional<std::vector<CPairsList::PairRecord>> records;
    if (read == StateFileRead::Ok) {
        records = CPairsList::ParseRecords(bytes, *path, nullptr);
        if (!records) problem = "damaged";
    }
    if (!records) {
        // Kept aside as the engine would at its start; while the engine runs, it is the engine's.
        const auto guard = core::AcquireSingleInstanceGuard(/*closeRunning=*/false);
        if (guard.outcome != core::GuardOutcome::Acquired)
            return Fail(kExitFailure, "the list of shares " + *path + " cannot be read (" + problem + ")");
        return Fail(kExitFailure, CPairsList::RefusalText(CPairsList::RefuseDamagedFile(problem)));
    }
    CShareRootsStore roots(CShareRootsStore::DefaultPath().value_or(""));
    (void)roots.Load();
    for (const auto& r : *records) {
        const ShareRoots remembered = roots.Get(r.id).value_or(ShareRoots{});
        const bool available = IsShareFolder(r.exchangeFolder, remembered.exchange.identity) &&
                               IsShareFolder(r.workingFolder, remembered.working.identity);
        const std::string name = r.shareName.value_or(Pair::DeriveShareName(r.workingFolder));
        std::string state = available ? "active" : "suspended";
        if (remembered.reencryptionOwed) state += " (re-encryption owed)";
        std::cout << r.id << '\t' << core::EscapeControlCharacters(name) << '\t' << state << '\t'
                  << core::EscapeControlCharacters(r.workingFolder) << '\t'
                  << core::EscapeControlCharacters(r.exchangeFolder) << "\n";
    }
    return kExitSuccess;
}

int ShareRestore() {
    int exitCode = kExitSuccess;
    if (HeldByRunningInstance("share restore", exitCode)) return exitCode;
    auto guard = TakeGuard(exitCode);
    if (!guard) return exitCode;
    std::string text;
    if (CPairsList::RestoreRefusedList(text) == CPairsList::RestoreResult::Failed) return Fail(kExitFailure, text);
    std::cout << core::EscapeControlCharacters(text) << "\n";
    return kExitSuccess;
}

int ShareRemove(int id) {
    if (auto answered = RunOnInstance("share remove", nlohmann::json{{"id", id}})) return *answered;
    int exitCode = kExitSuccess;
    auto guard = TakeGuard(exitCode);
    if (!guard) return exitCode;
    auto engine = StartEngine(OneShotEngineOptions(), exitCode);
    if (!engine) return exitCode;
    if (ListRefused(exitCode)) return exitCode;
    CommandOutput io{std::cout, std::cerr};
    return RemoveShare(io, id);
}

int ShareConfirmFolders(int id) {
    if (auto answered = RunOnInstance("share confirm-folders", nlohmann::json{{"id", id}})) return *answered;
    int exitCode = kExitSuccess;
    auto guard = TakeGuard(exitCode);
    if (!guard) return exitCode;
    auto engine = StartEngine(OneShotEngineOptions(), exitCode);
    if (!engine) return exitCode;
    if (ListRefused(exitCode)) return exitCode;
    CommandOutput io{std::cout, std::cerr};
    return ConfirmShareFolders(io, id);
}

// The code page in which share `id`'s password is typed: the one stored with the share (its
// state file is read when no engine runs in this process), else the program's.
int SharePasswordCodePage(int id) {
    if (auto service = CurrentPairService()) return service->PasswordCodePageOf(id);
    CShareRootsStore store(CShareRootsStore::DefaultPath().value_or(""));
    (void)store.Load();
    const auto roots = store.Get(id);
    return roots && roots->passwordCodePage != 0 ? roots->passwordCodePage : core::PasswordCodePage();
}

// The old password as the bytes a share keeps ("" when the text cannot be one: it matches no share).
std::optional<std::string> ReadOldPassword(bool fromStdin, int codePage) {
    std::optional<std::string> typed =
        fromStdin ? ReadLineFromStdin()
                  : ReadPasswordFromTerminal(core::MessageTextOrEmpty("CQuorvaneDlg.changePassDlg.title") + ": ");
    if (!typed) return std::nullopt;
    std::string problem;
    auto bytes = core::EncodePassword(*typed, codePage, problem);
    core::WipeSecret(*typed);
    return bytes ? std::move(*bytes) : std::string();
}

std::optional<std::string> ReadNewPassword(bool fromStdin, int& exitCode, int codePage) {
    const std::string prompt = core::MessageTextOrEmpty("CQuorvaneDlg.changePassDlg2.title");
    return CheckPassword(fromStdin ? ReadLineFromStdin() : AskTwice(prompt + ": ", "Confirm: ", exitCode), exitCode,
                         codePage);
}

// The running program changes the password itself; both passwords travel in the request only.
int SharePasswordOnInstance(int id, bool fromStdin, int timeoutSeconds) {
    int exitCode = kExitSuccess;
    const int codePage = SharePasswordCodePage(id);
    auto oldPassword = ReadOldPassword(fromStdin, codePage);
    if (!oldPassword) return Fail(kExitUsage, "no old password given");
    const core::WipedOnExit wipeOldPassword(*oldPassword);
    auto newPassword = ReadNewPassword(fromStdin, exitCode, codePage);
    if (!newPassword) return exitCode == kExitSuccess ? kExitFailure : exitCode;
    const core::WipedOnExit wipeNewPassword(*newPassword);
    std::string oldHex = PasswordToHex(*oldPassword);
    std::string newHex = PasswordToHex(*newPassword);
    const core::WipedOnExit wipeOldHex(oldHex);
    const core::WipedOnExit wipeNewHex(newHex);
    const nlohmann::json arguments{{"id", id}, {"old", oldHex}, {"new", newHex}, {"timeout", timeoutSeconds}};
    if (auto answered =
            RunOnInstance("share password", arguments, std::chrono::seconds(timeoutSeconds) + kAnswerMargin))
        return *answered;
    return Fail(kExitNotAnswered, "the running program ended before it answered; nothing was changed by this command");
}

int SharePassword(int id, bool fromStdin, int timeoutSeconds) {
    if (InstanceAnswers()) return SharePasswordOnInstance(id, fromStdin, timeoutSeconds);
    int exitCode = kExitSuccess;
    auto guard = TakeGuard(exitCode);
    if (!guard) return exitCode;
    EngineOptions engineOptions = OneShotEngineOptions();
    engineOptions.scanStartDelayMs = 0;  // the delay only debounces the watcher
    auto engine = StartEngine(engineOptions, exitCode);
    if (!engine) return exitCode;
    if (ListRefused(exitCode)) return exitCode;
    auto sink = std::make_shared<ConsoleSink>(false, false);
    ConsoleSink::Registration registration(sink);
    auto pair = GetPairService().GetPairById(id);
    if (!pair) return Fail(kExitBadFolder, NoShareText(id));

    const int codePage = GetPairService().PasswordCodePageOf(id);
    auto oldPassword = ReadOldPassword(fromStdin, codePage);
    if (!oldPassword) return Fail(kExitUsage, "no old password given");
    const core::WipedOnExit wipeOldPassword(*oldPassword);
    // Told before the new password is asked for.
    if (oldPassword->empty() || *oldPassword != pair->GetPassword())
        return Fail(kExitWrongPassword, core::MessageTextOrEmpty("CQuorvaneDlg.changePassDlg.errMess"));
    auto newPassword = ReadNewPassword(fromStdin, exitCode, codePage);
    if (!newPassword) return exitCode == kExitSuccess ? kExitFailure : exitCode;
    const core::WipedOnExit wipeNewPassword(*newPassword);

    const StopSignals stopSignals;
    CommandOutput io{std::cout, std::cerr};
    return ChangePassword(
        io, id, *oldPassword, *newPassword,
        [&engine, timeoutSeconds] { return engine->WaitUntilIdleOrStuck(std::chrono::seconds(timeoutSeconds)); },
        [&sink] { return sink->SharesNeedingPassword(); }, [&engine] { engine->Stop(); });
}

std::unique_ptr<ProgressLine> MakeProgressLine(bool quiet) {
    if (!ShowsProgress(quiet)) return nullptr;
    return std::make_unique<ProgressLine>(std::cerr, TerminalColumns, ProgressLine::DefaultDelay());
}

int Sync(int timeoutSeconds, const std::vector<int>& confirmDeletions, bool quiet,
         const std::vector<int>& restoreFolders = {}) {
    const nlohmann::json arguments{{"timeout", timeoutSeconds},
                                   {"confirmDeletions", confirmDeletions},
                                   {"restoreFolders", restoreFolders},
                                   {"quiet", quiet}};
    if (auto answered = RunOnInstance("sync", arguments, std::chrono::seconds(timeoutSeconds) + kAnswerMargin,
                                      MakeProgressLine(quiet).get()))
        return *answered;
    int exitCode = kExitSuccess;
    auto guard = TakeGuard(exitCode);
    if (!guard) return exitCode;
    auto sink = std::make_shared<ConsoleSink>(false, false);
    ConsoleSink::Registration registration(sink);
    EngineOptions engineOptions = OneShotEngineOptions();
    engineOptions.scanStartDelayMs = 0;  // the delay only debounces the watcher
    engineOptions.watchMounts = true;    // a disk may come or go during a long synchronisation
    auto engine = StartEngine(engineOptions, exitCode);
    if (!engine) return exitCode;
    if (ListRefused(exitCode)) return exitCode;
    CommandOutput io{std::cout, std::cerr};
    const StopSignals stopSignals;
    const SyncTally tally;
    // Opened before the scans start, so that every copy they queue is known.
    auto progressLine = MakeProgressLine(quiet);
    std::optional<SyncProgress> progress;
    if (progressLine) progress.emplace();
    if (!StartSync(io, confirmDeletions, restoreFolders)) return kExitBadFolder;
    const Engine::WaitOutcome outcome =
        engine->WaitUntilIdleOrStuck(std::chrono::seconds(timeoutSeconds), [&progress, &progressLine] {
            if (progressLine) progressLine->Offer(progress->State());
            return false;
        });
    if (progressLine) {
        progressLine->Offer(progress->State());
        progressLine->End();
    }
    return ReportSync(
        io, outcome, tally, quiet, [&sink] { return sink->SharesNeedingPassword(); }, [&engine] { engine->Stop(); });
}

}  // namespace

void RegisterShareCommands(CLI::App& app, CommandAction& action) {
    auto* share = app.add_subcommand("share", "Create, list, remove shares and change their passwords");
    share->require_subcommand(1);

    auto addOptions = std::make_shared<ShareAddOptions>();
    auto* add = share->add_subcommand("add", "Create a share of WORKING (created when missing) with EXCHANGE");
    add->add_option("WORKING", addOptions->working, "The working folder (\"Shared Folder\")")->required();
    add->add_option("EXCHANGE", addOptions->exchange, "The exchange folder inside the cloud folder")->required();
    add->add_option("--name", addOptions->name, "The share's name (default: the working folder's name)");
    add->add_flag("--password-stdin", addOptions->passwordFromStdin,
                  "Read the password from the first line of standard input");
    add->add_flag("--start-over", addOptions->startOver,
                  "Accept that a list of shares that could not be read is lost, and begin a new one with this share");
    add->callback([&action, addOptions] { action = [addOptions] { return ShareAdd(*addOptions); }; });

    auto* list = share->add_subcommand("list", "One line per share: id, name, state, working and exchange folder");
    list->callback([&action] { action = [] { return ShareList(); }; });

    auto* restore = share->add_subcommand(
        "restore", "Read the list of shares again after it could not be read (a good copy put back, or fixed)");
    restore->callback([&action] { action = [] { return ShareRestore(); }; });

    auto removeId = std::make_shared<int>(-1);
    auto* remove = share->add_subcommand("remove", "Cancel a share (its files stay)");
    remove->add_option("ID", *removeId, "The share's id")->required();
    remove->callback([&action, removeId] { action = [removeId] { return ShareRemove(*removeId); }; });

    struct PasswordOptions {
        int id = -1;
        bool fromStdin = false;
        int timeout = 3600;
    };
    auto passwordOptions = std::make_shared<PasswordOptions>();
    auto* password = share->add_subcommand("password", "Change a share's password and re-encrypt its files");
    password->add_option("ID", passwordOptions->id, "The share's id")->required();
    password->add_flag("--password-stdin", passwordOptions->fromStdin,
                       "Read the old and the new password from the first two lines of standard input");
    password->add_option("--timeout", passwordOptions->timeout, "Seconds to wait for the re-encryption")
        ->check(CLI::PositiveNumber);
    password->callback([&action, passwordOptions] {
        action = [passwordOptions] {
            return SharePassword(passwordOptions->id, passwordOptions->fromStdin, passwordOptions->timeout);
        };
    });

    auto confirmId = std::make_shared<int>(-1);
    auto* confirm = share->add_subcommand(
        "confirm-folders", "Accept a share's folders as they are now (after a deliberate move or re-creation)");
    confirm->add_option("ID", *confirmId, "The share's id")->required();
    confirm->callback([&action, confirmId] { action = [confirmId] { return ShareConfirmFolders(*confirmId); }; });

    struct RestoreOptions {
        int id = -1;
        int timeout = 3600;
    };
    auto restoreOptions = std::make_shared<RestoreOptions>();
    auto* restoreFolder = share->add_subcommand(
        "restore-folder",
        "Undo the deletions held for a share: copy the files back into the folder that lacks them, then synchronise");
    restoreFolder->add_option("ID", restoreOptions->id, "The share's id")->required();
    restoreFolder->add_option("--timeout", restoreOptions->timeout, "Seconds to wait at most")
        ->check(CLI::PositiveNumber);
    restoreFolder->callback([&action, restoreOptions] {
        action = [restoreOptions] { return Sync(restoreOptions->timeout, {}, false, {restoreOptions->id}); };
    });

    struct SyncOptions {
        int timeout = 3600;
        std::vector<int> confirmDeletions;
        bool quiet = false;
    };
    auto syncOptions = std::make_shared<SyncOptions>();
    auto* sync = app.add_subcommand(
        "sync", "Synchronise every share once, then exit (1 when errors stand or a share is suspended or held)");
    sync->add_option("--timeout", syncOptions->timeout, "Seconds to wait at most")->check(CLI::PositiveNumber);
    sync->add_option("--confirm-deletions", syncOptions->confirmDeletions,
                     "Let the deletions that the guard held for share ID go ahead this once (repeatable, or a "
                     "comma-separated list)")
        ->delimiter(',')
        ->type_name("ID");
    sync->add_flag("--quiet", syncOptions->quiet, "Print only problems (no summary), for scripts");
    sync->callback([&action, syncOptions] {
        action = [syncOptions] {
            return Sync(syncOptions->timeout, syncOptions->confirmDeletions, syncOptions->quiet);
        };
    });
}

}  // namespace quorvane::app
