/*
 * Carries a command from the command line to a running instance over a Unix socket and gives back
 * its answer. InstanceSocketPath finds the socket for all the calls; RunOnInstance prints the
 * reply and returns its exit status, while AskInstance only reports whether a request was carried
 * out. The hex functions are the two ends of one encoding: the sender writes it and the instance
 * decodes it.
 */
#include "app/instance_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "app/command.h"
#include "app/progress_line.h"
#include "control/control_client.h"
#include "control/control_socket.h"
#include "core/app_data_folder.h"
#include "core/text.h"

namespace quorvane::app {

std::optional<std::string> InstanceSocketPath() {
    auto folder = core::GetAppDataFolder();
    if (!folder) return std::nullopt;
    return control::ControlSocketPath(*folder);
}

// Only connects and sends no request. A socket file left behind by an ended program refuses the
// connection, so the file's existence alone does not count.
bool InstanceAnswers() {
    auto path = InstanceSocketPath();
    if (!path) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

std::optional<int> RunOnInstance(const std::string& command, const nlohmann::json& arguments,
                                 std::chrono::milliseconds timeLimit, ProgressLine* progress) {
    auto path = InstanceSocketPath();
    if (!path) return std::nullopt;
    control::ControlRequest request;
    request.command = command;
    request.arguments = arguments;
    // Stays empty without a progress line; the request then does not ask for events either.
    control::EventHandler onEvent;
    if (progress != nullptr) {
        request.arguments["progress"] = true;
        onEvent = [progress](const control::ControlEvent& event) {
            if (event.name != kProgressEvent) return;
            if (auto state = ProgressFromEventData(event.data)) progress->Offer(*state);
        };
    }
    control::ClientResult result = control::SendRequest(*path, request, timeLimit, onEvent);
    // Ended before anything is printed, so that the reply does not land on the drawn line. When no
    // instance runs it is not ended here, as the command may go on by itself.
    if (progress != nullptr && result.outcome != control::ClientOutcome::NotRunning) progress->End();
    // The request may hold a password.
    request.arguments.clear();
    switch (result.outcome) {
        case control::ClientOutcome::NotRunning:
            return std::nullopt;
        case control::ClientOutcome::Failed:
            std::cerr << "quorvane: " << core::EscapeControlCharacters(result.problem) << "\n";
            return kExitNotAnswered;
        case control::ClientOutcome::Answered:
            break;
    }
    // The answer is printed as text: whatever it holds cannot drive the terminal.
    std::cout << core::EscapeControlCharactersKeepingLines(result.reply.out);
    std::cout.flush();
    std::cerr << core::EscapeControlCharactersKeepingLines(result.reply.err);
    if (result.reply.refusal)
        std::cerr << "quorvane: the running instance refused the request: "
                  << core::EscapeControlCharacters(*result.reply.refusal) << "\n";
    return result.reply.exitCode;
}

namespace {

// Prints nothing, and gives false alike for no instance, no answer within ten seconds, a refusal
// or a non-zero exit status.
bool AskInstance(const char* command) {
    auto path = InstanceSocketPath();
    if (!path) return false;
    control::ControlRequest request;
    request.command = command;
    const control::ClientResult result = control::SendRequest(*path, request, std::chrono::seconds(10));
    return result.outcome == control::ClientOutcome::Answered && !result.reply.refusal && result.reply.exitCode == 0;
}

}  // namespace

bool AskInstanceToQuit() { return AskInstance("quit"); }

bool AskInstanceToShow() { return AskInstance("show"); }

// Two lower-case digits for each byte: 0xE9 gives 14 and 9, hence "e9". The loop variable is
// unsigned because a negative char would index before the digits.
std::string PasswordToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

// Reverses PasswordToHex: "e9" becomes 14 * 16 + 9 = 233. Upper-case digits and odd lengths are
// refused, while an empty text gives an empty password, not nullopt, so callers that need one must
// check for it.
std::optional<std::string> PasswordFromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

}  // namespace quorvane::app
