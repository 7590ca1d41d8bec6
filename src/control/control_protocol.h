#pragma once
// The control channel's protocol: one request and one reply per connection, each a single line of
// JSON. A request names a command and carries its arguments; the reply carries what the command
// would have printed and its exit status, so a command answered by the running instance looks
// exactly like one run on its own.
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::control {

inline constexpr int kProtocolVersion = 1;
// A request longer than this is refused unread (arguments are paths and passwords, never files).
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// A request must have arrived completely within this time after the connection was accepted.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{5000};

struct ControlRequest {
    std::string command;
    nlohmann::json arguments = nlohmann::json::object();
};

struct ControlReply {
    int exitCode = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
    // Set when the request itself was refused (malformed, too large, too slow, another user,
    // unknown command): nothing was done.
    std::optional<std::string> refusal;
};

// Exit status of a refused request, as of a command line that could not be understood.
inline constexpr int kRefusedExitCode = 2;

ControlReply Refused(std::string why);

// One line, ending in '\n'.
std::string EncodeRequest(const ControlRequest& request);
std::string EncodeReply(const ControlReply& reply);

// An event line: sent while a request runs, before its reply, only to a client that asked for
// events in its arguments (a sync's "progress"). Clients skip events they do not know.
struct ControlEvent {
    std::string name;
    nlohmann::json data = nlohmann::json::object();
};
std::string EncodeEvent(const ControlEvent& event);
// The event in `line`, or nullopt when the line is no event (then it is the reply).
std::optional<ControlEvent> DecodeEvent(std::string_view line);

// The request in `line` (without its '\n'), or nullopt with `problem` saying what is wrong.
std::optional<ControlRequest> DecodeRequest(std::string_view line, std::string* problem);
std::optional<ControlReply> DecodeReply(std::string_view line, std::string* problem);

}  // namespace quorvane::control
