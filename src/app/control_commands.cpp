// status, errors, pause, resume and quit: answered by the running program, or, for status, from
// the saved state when none runs.
#include <iostream>
#include <memory>

#include "app/command.h"
#include "app/engine.h"
#include "app/instance_client.h"
#include "app/service_commands.h"
#include "core/startup.h"
#include "core/text.h"
#include "shares/pair_service.h"

namespace quorvane::app {
namespace {

constexpr const char* kNotRunning = "Quorvane is not running";

// Asks the running program first. Without an answer to pass on, it takes the single-instance guard
// and starts an engine of its own in this process, just to load the shares and report on them.
int Status(bool json) {
    if (auto answered = RunOnInstance("status", nlohmann::json{{"json", json}})) return *answered;
    CommandOutput io{std::cout, std::cerr};
    auto guard = core::AcquireSingleInstanceGuard(/*closeRunning=*/false);
    // Another instance may hold the guard even though none answered above; that ends with status
    // 5, while a guard that fails for another reason ends with 1.
    if (guard.outcome != core::GuardOutcome::Acquired)
        return Fail(io, guard.outcome == core::GuardOutcome::AlreadyRunning ? kExitNotAnswered : kExitFailure,
                    guard.outcome == core::GuardOutcome::AlreadyRunning ? core::kAlreadyRunningText : guard.problem);
    EngineOptions options;
    // One report needs no watchers on mounts or folders.
    options.watchMounts = false;
    options.watchFolders = false;
    // Declared after the guard, so it is destroyed first: the engine has stopped before another
    // instance can take over.
    Engine engine(options);
    std::string error;
    if (!engine.Start(&error)) return Fail(io, kExitFailure, error);
    // Start succeeds without looking at this, so a refused list has to be checked before a status
    // is written from it.
    if (auto refusal = GetPairService().ListRefusal()) return Fail(io, kExitFailure, *refusal);
    WriteStatus(io, json, "not running");
    return kExitSuccess;
}

int Errors(bool rescan) {
    if (auto answered = RunOnInstance("errors", nlohmann::json{{"rescan", rescan}})) return *answered;
    // Errors stand only in a running program; a synchronisation finds them anew.
    std::cerr << "quorvane: " << kNotRunning
              << ", so no errors stand; `quorvane sync` synchronises every share and lists what fails\n";
    // Success, unlike the commands below: with no program running, there are no standing errors to
    // report.
    return kExitSuccess;
}

int OnInstanceOnly(const std::string& command) {
    if (auto answered = RunOnInstance(command, nlohmann::json::object())) return *answered;
    std::cerr << "quorvane: " << kNotRunning << "\n";
    return kExitNotAnswered;
}

}  // namespace

void RegisterControlCommands(CLI::App& app, CommandAction& action) {
    // Shared, because this function returns before the command line is parsed; the callback and
    // the action keep the flag alive.
    auto json = std::make_shared<bool>(false);
    auto* status = app.add_subcommand(
        "status", "Per share: state, folders, files waiting, errors and held deletions; and the program's state");
    status->add_flag("--json", *json, "One JSON object, for scripts and status bars");
    // Parsing only stores the action, and main runs it afterwards. The reference to `action` must
    // therefore stay valid until parsing ends.
    status->callback([&action, json] { action = [json] { return Status(*json); }; });

    auto rescan = std::make_shared<bool>(false);
    auto* errors = app.add_subcommand("errors", "The standing errors of the running program, oldest first");
    errors->add_flag("--rescan", *rescan, "Scan every share again first, as the error list's button does");
    errors->callback([&action, rescan] { action = [rescan] { return Errors(*rescan); }; });

    for (const char* name : {"pause", "resume", "quit"}) {
        // A std::string, so that the comparisons below compare text and each callback owns its
        // copy.
        const std::string command = name;
        const char* help = command == "pause"    ? "Pause the running program's synchronisation"
                           : command == "resume" ? "Resume the running program's synchronisation"
                                                 : "End the running program as its Exit does";
        app.add_subcommand(command, help)->callback([&action, command] {
            action = [command] { return OnInstanceOnly(command); };
        });
    }
}

}  // namespace quorvane::app
