// encrypt-file and decrypt-file: one file through the engine, also the recovery tools for a
// user without the tray application.
#include <signal.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/command.h"
#include "app/password_input.h"
#include "core/password_code_page.h"
#include "core/text.h"
#include "crypto/file_obj_encryption.h"
#include "platform/file_system.h"
#include "ui/message_service.h"

namespace quorvane::app {
namespace {

// Filled by CLI11 while it parses the command line and read later, when the chosen action runs.
// AddFileCommand therefore keeps it behind a shared pointer.
struct FileCommandOptions {
    std::string source;
    std::string destination;
    bool passwordFromStdin = false;
};

// Global because a signal handler gets nothing but the signal number. It outlives the interrupter,
// so RunFileCommand can still ask after the copy whether a stop was requested.
std::atomic<bool> g_stopRequested{false};

// Ctrl-C or a termination request stops the copy between pieces, so that the engine can
// remove its temporary file instead of leaving it behind.
class SignalInterrupter final : public IInterrupted {
  public:
    // Keeps the earlier handlers for the destructor to put back. The zeroed flags leave out
    // SA_RESTART, so a blocking system call that the signal hits may return with EINTR rather than
    // carry on.
    SignalInterrupter() {
        struct sigaction action {};
        action.sa_handler = [](int) { g_stopRequested = true; };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
    }
    // From here on Ctrl-C has its earlier effect again, so the object should live just as long as
    // the engine call that polls it.
    ~SignalInterrupter() override {
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    SignalInterrupter(const SignalInterrupter&) = delete;
    SignalInterrupter& operator=(const SignalInterrupter&) = delete;
    bool IsInterrupted() const override { return g_stopRequested.load(); }

  private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

// Hands the code back so that a caller can report and return in one statement. The text often
// holds file names, whose control characters must not reach the terminal.
int Fail(int code, const std::string& text) {
    std::cerr << "quorvane: " << core::EscapeControlCharacters(text) << "\n";
    return code;
}

// The password, or the exit status of a refusal (with its message written).
std::optional<std::string> GetPassword(bool fromStdin, int& exitCode) {
    std::optional<std::string> password;
    if (fromStdin) {
        password = ReadLineFromStdin();
        if (!password) {
            exitCode = Fail(kExitUsage, "no password on standard input");
            return std::nullopt;
        }
    } else {
        password = ReadPasswordFromTerminal("Password: ");
        if (!password) {
            exitCode = Fail(kExitUsage, "no terminal to ask for the password on: use --password-stdin");
            return std::nullopt;
        }
    }
    // The search covers the whole string, also past a NUL: "ab", NUL, "cd" is refused here rather
    // than passed on.
    if (password->find('\0') != std::string::npos) {
        exitCode = Fail(kExitUsage, "the password contains a NUL byte");
        return std::nullopt;
    }
    // The bytes other computers of the share make of the same text (the code page of passwords).
    std::string problem;
    auto bytes = core::EncodePassword(*password, problem);
    // The typed text is not needed once it is encoded. Wiping it before the check covers a
    // password that could not be encoded as well.
    core::WipeSecret(*password);
    // An empty result goes together with an exit code set here; RunFileCommand returns that code
    // unchanged.
    if (!bytes) exitCode = Fail(kExitUsage, problem);
    return bytes;
}

// Gets the password, checks the source, runs the engine, then turns its result into a message and
// an exit status. The password comes first, so a source that cannot be read is reported only after
// it was given.
int RunFileCommand(bool encrypt, const FileCommandOptions& options) {
    int exitCode = kExitFailure;
    const auto password = GetPassword(options.passwordFromStdin, exitCode);
    if (!password) return exitCode;

    const auto source = platform::StatPathFollow(options.source);
    if (!source) return Fail(kExitBadFolder, "cannot read " + options.source + ": " + std::strerror(errno));
    if (!source->isRegular) return Fail(kExitBadFolder, options.source + " is not a regular file");
    // The largest size let through is 4294967295 bytes; one byte more, 4294967296, is exactly 4
    // GiB and refused. Decryption has no such check here.
    if (encrypt && source->size > 0xffffffffULL)
        return Fail(kExitFailure, options.source + " is 4 GiB or larger and cannot be encrypted");

    // Counted before the engine runs, so that a message added during this run can be told from
    // older ones below.
    const std::size_t messagesBefore = GetMessageService().MessageCount();
    // Must come before the handlers are installed: cleared afterwards, it could lose a signal that
    // had just arrived.
    g_stopRequested = false;
    int result = 0;
    {
        // The block limits the handlers to the engine call; they are gone again before the result
        // is reported or the folder is flushed.
        SignalInterrupter interrupter;
        // The two calls order their arguments differently: encryption takes the password before
        // the destination, decryption after it. Both of these may be strings, so check the order
        // when changing a call.
        result = encrypt
                     ? CFileObjEncryption::EncryptFile(options.source, *password, options.destination, &interrupter)
                     : CFileObjEncryption::DecryptFile(options.source, options.destination, *password, &interrupter);
    }
    // The start of most failure texts below, such as "cannot encrypt a.txt to b.enc" or "cannot
    // decrypt b.enc into a.txt".
    const std::string what = std::string(encrypt ? "cannot encrypt " : "cannot decrypt ") + options.source +
                             (encrypt ? " to " : " into ") + options.destination;
    switch (result) {
        case kEncryptionSuccess:
            // The new file's name is on disk too before the command says it is done.
            if (!platform::SyncFolder(platform::ParentPath(options.destination)))
                return Fail(kExitFailure, what + ": cannot flush it to disk: " + std::strerror(errno));
            return kExitSuccess;
        case kEncryptionWrongPassword:
            return Fail(kExitWrongPassword, "wrong password for " + options.source);
        case kEncryptionSourceChanged:
            return Fail(kExitFailure, what + ": the file changed while it was read; try again");
        case kEncryptionInterrupted:
            return Fail(kExitFailure, what + ": interrupted");
        case kEncryptionThroughLink:
            return Fail(kExitFailure, what + ": a file or folder on the way is a symbolic link");
        default:
            break;
    }
    // A stop signal can also surface as some other failure code, so the flag is asked before the
    // general texts. Success has returned above, so a signal that came too late does not turn a
    // finished copy into a failure.
    if (g_stopRequested) return Fail(kExitFailure, what + ": interrupted");
    // What the engine told the user (a file of a higher version) says more than our own text.
    const auto messages = GetMessageService().Messages();
    // More messages than before means that the list is not empty, so back() is valid. With 2
    // before and 3 now, the third is shown.
    if (messages.size() > messagesBefore) return Fail(kExitFailure, messages.back()->Text());
    return Fail(kExitFailure, what + (encrypt ? "" : ": not a readable encrypted file, or it is damaged"));
}

// Parsing only stores the work in `action`; whoever holds it runs it afterwards. Both lambdas
// share ownership of the options, which must still exist when CLI11 writes into them and when the
// action reads them. `action` is captured by reference and has to outlive the parsing.
void AddFileCommand(CLI::App& app, CommandAction& action, bool encrypt) {
    auto options = std::make_shared<FileCommandOptions>();
    CLI::App* command =
        encrypt ? app.add_subcommand("encrypt-file", "Encrypt the file PLAIN into the encrypted file ENCRYPTED")
                : app.add_subcommand("decrypt-file", "Decrypt the encrypted file ENCRYPTED into the file PLAIN");
    command->add_option(encrypt ? "PLAIN" : "ENCRYPTED", options->source, "The file to read")->required();
    command->add_option(encrypt ? "ENCRYPTED" : "PLAIN", options->destination, "The file to write (replaced)")
        ->required();
    command->add_flag("--password-stdin", options->passwordFromStdin,
                      "Read the password from the first line of standard input (else it is asked on the terminal)");
    command->callback(
        [&action, options, encrypt] { action = [options, encrypt] { return RunFileCommand(encrypt, *options); }; });
}

}  // namespace

// Both subcommands fill the same action slot; CLI11 calls the callback of the one that was parsed.
void RegisterFileCommands(CLI::App& app, CommandAction& action) {
    AddFileCommand(app, action, true);
    AddFileCommand(app, action, false);
}

}  // namespace quorvane::app
