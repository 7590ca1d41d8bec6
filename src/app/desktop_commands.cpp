// autostart [on|off]: the tray's "Start with the desktop" switch, for the command line.
#include <iostream>
#include <memory>
#include <string>

#include "app/command.h"
#include "core/app_data_folder.h"
#include "core/autostart.h"
#include "platform/app_paths.h"

namespace quorvane::app {
namespace {

// An empty state changes nothing and only reports the switch.
int RunAutostart(const std::string& state) {
    auto autostart = core::Autostart::ForUser();
    if (!autostart) {
        std::cerr << "quorvane: cannot tell the autostart folder or the data folder: " << core::AppDataFolderProblem()
                  << "\n";
        return kExitFailure;
    }
    if (!state.empty()) {
        const auto executable = platform::ExecutablePath();
        // Anything but "on" counts as off here; the option's check lets no other word through.
        if (!executable || !autostart->Set(state == "on", *executable)) {
            std::cerr << "quorvane: cannot " << (state == "on" ? "write " : "remove ") << autostart->EntryPath()
                      << "\n";
            return kExitFailure;
        }
    }
    // Read back after the change rather than echoed from the argument, so the output tells what
    // now holds.
    std::cout << (autostart->IsEnabled() ? "on" : "off") << "\n";
    return kExitSuccess;
}

}  // namespace

void RegisterDesktopCommands(CLI::App& app, CommandAction& action) {
    // Outlives this function through the callback's copy, and stays empty when no value is given,
    // which RunAutostart takes as a question.
    auto state = std::make_shared<std::string>();
    auto* command = app.add_subcommand(
        "autostart", "Start with the desktop: on or off (as the tray menu's switch), or without a value tell which");
    command->add_option("STATE", *state, "on or off")->check(CLI::IsMember({"on", "off"}));
    command->callback([state, &action] { action = [state] { return RunAutostart(*state); }; });
}

}  // namespace quorvane::app
