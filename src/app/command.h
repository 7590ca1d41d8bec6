#pragma once
// Command-line commands: each group registers its subcommands with CLI11; the one the
// user chose leaves its action behind, and main runs it after parsing.
#include <CLI/CLI.hpp>
#include <functional>

namespace quorvane::app {

// Exit statuses of every command: the same failure ends every command with the same status,
// whether the command did the work itself or a running program answered it.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,        // the work failed, or errors stand after it
    kExitUsage = 2,          // the command line (or the input it reads) cannot be used
    kExitWrongPassword = 3,  // a password does not fit the share or the files
    kExitBadFolder = 4,      // no share with that id, or a folder or file given cannot be used
    kExitNotAnswered = 5,    // a running Quorvane does not answer, or none runs to do what was asked
};

// The statuses for the end of --help (and so of the manual page made from it).
inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  done\n"
    "  1  the work failed, or errors stand after it (sync: an error, a suspended or a held share)\n"
    "  2  the command line, or the password input, cannot be used\n"
    "  3  a password does not fit the share or its files\n"
    "  4  there is no share with that id, or a folder or file given cannot be used\n"
    "  5  a running Quorvane does not answer, or none runs to do what was asked";

using CommandAction = std::function<int()>;

void RegisterFileCommands(CLI::App& app, CommandAction& action);
void RegisterShareCommands(CLI::App& app, CommandAction& action);
void RegisterDesktopCommands(CLI::App& app, CommandAction& action);
// status, errors, pause, resume, quit: the running program's state and controls.
void RegisterControlCommands(CLI::App& app, CommandAction& action);

}  // namespace quorvane::app
