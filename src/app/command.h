#pragma once
// Command-line commands: each group registers its subcommands with CLI11; the one the
// user chose leaves its action behind, and main runs it after parsing.
#include <CLI/CLI.hpp>

#include <functional>

namespace quorvane::app {

// Exit statuses of every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWrongPassword = 3;

using CommandAction = std::function<int()>;

void RegisterFileCommands(CLI::App& app, CommandAction& action);
void RegisterShareCommands(CLI::App& app, CommandAction& action);
void RegisterDesktopCommands(CLI::App& app, CommandAction& action);
// status, errors, pause, resume, quit: the running program's state and controls.
void RegisterControlCommands(CLI::App& app, CommandAction& action);

}  // namespace quorvane::app
