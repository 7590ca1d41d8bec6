#pragma once
// The command line asks the running instance, when there is one, to do a command's work.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvane::app {

// The control socket of this user's data folder; nullopt without a usable data folder.
std::optional<std::string> InstanceSocketPath();

// True when an instance listens on the control socket.
bool InstanceAnswers();

class ProgressLine;

// Sends the command to the running instance and writes its reply as the command's own output.
// The exit status; nullopt when no instance runs (the command then runs on its own). With
// `progress`, the instance is asked for the progress while it works, drawn there and wiped before
// the reply is printed.
std::optional<int> RunOnInstance(const std::string& command, const nlohmann::json& arguments,
                                 std::chrono::milliseconds timeLimit = std::chrono::seconds(60),
                                 ProgressLine* progress = nullptr);

// Asks the running instance to end as its Exit does; true when it agreed.
bool AskInstanceToQuit();

// Asks the running instance to bring its menu forward (or its new-share dialog when it has no
// share); true when it did.
bool AskInstanceToShow();

// Password bytes travel hex-encoded (they are in a code page, not necessarily UTF-8).
std::string PasswordToHex(const std::string& bytes);
std::optional<std::string> PasswordFromHex(const std::string& hex);

}  // namespace quorvane::app
