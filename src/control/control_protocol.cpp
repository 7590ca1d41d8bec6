/*
 * Turns the channel's messages into single lines of JSON and back. The encoders put the protocol
 * version into an object and end it with a newline; line breaks inside strings are escaped by the
 * JSON writer, so that final one is the only one in the line. The decoders measure nesting before
 * the parser runs and check a field's type before reading it, so bad input comes back as nullopt
 * and not as an exception. Requests and replies must match kProtocolVersion; events are not
 * checked for it.
 */
#include "control/control_protocol.h"

namespace quorvane::control {
namespace {

using nlohmann::json;

// Whether arrays and objects in `line` nest deeper than any message of the protocol does. Looked at
// before parsing: the parser and the values it builds go as deep as the text does, and a line of
// a few kilobytes of brackets would take the stack with them.
bool NestsTooDeep(std::string_view line) {
    constexpr int kDeepest = 32;
    int depth = 0;
    // Brackets inside a string are plain text and must not count: {"a":"[[["} has depth 1, not 4.
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that the quote in \" does not end the
                // string early.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 32nd open level still passes; the 33rd ends the scan at once.
            if (++depth > kDeepest) return true;
        } else if (c == ']' || c == '}') {
            // A stray closer can take the depth below zero and make later openers count for less.
            // That does no harm, since the parser gives up at the first stray closer and never
            // reaches them.
            --depth;
        }
    }
    return false;
}

// Parses without exceptions; discarded when malformed or nested too deep.
json ParseLine(std::string_view line) {
    if (NestsTooDeep(line)) return json(json::value_t::discarded);
    return json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
}

// A value that is not an object counts as malformed.
std::optional<json> ParseObject(std::string_view line, std::string* problem) {
    // ParseLine makes this check too, but returns the same discarded value for deep nesting as for
    // bad syntax. Checking first keeps the two messages apart.
    if (NestsTooDeep(line)) {
        if (problem) *problem = "the request nests arrays or objects too deeply";
        return std::nullopt;
    }
    json value = ParseLine(line);
    if (value.is_discarded()) {
        if (problem) *problem = "the request is not valid JSON";
        return std::nullopt;
    }
    if (!value.is_object()) {
        if (problem) *problem = "the request is not a JSON object";
        return std::nullopt;
    }
    return value;
}

// Needs an object, which ParseObject has made sure of. The version must be a JSON integer: 1 fits,
// while 1.0 and "1" count as no version.
bool VersionFits(const json& value, std::string* problem) {
    const auto version = value.find("version");
    if (version == value.end() || !version->is_number_integer()) {
        if (problem) *problem = "the request has no protocol version";
        return false;
    }
    // Compared as long long, because narrowing to int first could turn 4294967297 into 1 and let
    // it pass.
    if (version->get<long long>() != kProtocolVersion) {
        if (problem)
            *problem = "protocol version " + version->dump() + " is not spoken here (this program speaks version " +
                       std::to_string(kProtocolVersion) + ")";
        return false;
    }
    return true;
}

}  // namespace

ControlReply Refused(std::string why) {
    ControlReply reply;
    reply.exitCode = kRefusedExitCode;
    reply.refusal = std::move(why);
    return reply;
}

std::string EncodeRequest(const ControlRequest& request) {
    // Each inner list is a pair that starts with a string, which makes the library build an object
    // and not an array.
    const json value{{"version", kProtocolVersion}, {"command", request.command}, {"arguments", request.arguments}};
    // Invalid UTF-8 (a file name of another encoding) is replaced rather than refused.
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string EncodeReply(const ControlReply& reply) {
    json value{{"version", kProtocolVersion}, {"exit", reply.exitCode}, {"stdout", reply.out}, {"stderr", reply.err}};
    // The key is written only for a refusal; DecodeReply takes its absence to mean that the
    // request was not refused.
    if (reply.refusal) value["error"] = *reply.refusal;
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string EncodeEvent(const ControlEvent& event) {
    const json value{{"version", kProtocolVersion}, {"event", event.name}, {"data", event.data}};
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<ControlEvent> DecodeEvent(std::string_view line) {
    const json value = ParseLine(line);
    // A line with "exit" is taken for the reply even if it also has "event". A malformed line ends
    // here too, since a discarded value is not an object.
    if (!value.is_object() || value.contains("exit")) return std::nullopt;
    const auto name = value.find("event");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    ControlEvent event;
    event.name = name->get<std::string>();
    if (const auto data = value.find("data"); data != value.end()) event.data = *data;
    return event;
}

std::optional<ControlRequest> DecodeRequest(std::string_view line, std::string* problem) {
    auto value = ParseObject(line, problem);
    // `problem` was already filled by whichever check failed. The order matters, as an empty
    // `value` must not be dereferenced.
    if (!value || !VersionFits(*value, problem)) return std::nullopt;
    const auto command = value->find("command");
    if (command == value->end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
        if (problem) *problem = "the request names no command";
        return std::nullopt;
    }
    ControlRequest request;
    request.command = command->get<std::string>();
    if (const auto arguments = value->find("arguments"); arguments != value->end()) {
        if (!arguments->is_object()) {
            if (problem) *problem = "the request's arguments are not a JSON object";
            return std::nullopt;
        }
        // When the key is missing, the default empty object stays, so a decoded request has an
        // object here in either case.
        request.arguments = *arguments;
    }
    return request;
}

std::optional<ControlReply> DecodeReply(std::string_view line, std::string* problem) {
    auto value = ParseObject(line, problem);
    if (!value || !VersionFits(*value, problem)) return std::nullopt;
    const auto exit = value->find("exit");
    const auto out = value->find("stdout");
    const auto err = value->find("stderr");
    if (exit == value->end() || !exit->is_number_integer() || out == value->end() || !out->is_string() ||
        err == value->end() || !err->is_string()) {
        if (problem) *problem = "the reply lacks its exit status or output";
        return std::nullopt;
    }
    ControlReply reply;
    reply.exitCode = exit->get<int>();
    reply.out = out->get<std::string>();
    reply.err = err->get<std::string>();
    // Optional, unlike the three fields above: an "error" that is not a string is passed over and
    // the reply still counts.
    if (const auto error = value->find("error"); error != value->end() && error->is_string())
        reply.refusal = error->get<std::string>();
    return reply;
}

}  // namespace quorvane::control
