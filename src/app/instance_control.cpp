/*
 * Answers the command line's requests inside the running program. Start opens the control socket,
 * and the server then passes each request to Handle, which picks the work by the command's name
 * and collects its output in memory for the reply. Sync is the long one: it waits on the engine
 * and can send progress meanwhile. Commands that change shares take a common mutex. The engine is
 * held by reference, so Stop has to come before the engine ends.
 */
#include "app/instance_control.h"

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#include "app/command.h"
#include "app/engine.h"
#include "app/instance_client.h"
#include "app/progress_line.h"
#include "app/service_commands.h"
#include "control/control_socket.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/file_system.h"
#include "shares/pair_service.h"
#include "sync/sync_progress.h"
#include "ui/message_service.h"

namespace quorvane::app {
namespace {

using control::ControlReply;
using control::ControlRequest;
using nlohmann::json;

// Progress events go out this often while a synchronisation runs.
constexpr std::chrono::milliseconds kProgressInterval{250};

// A wait without a limit given is bounded all the same: an hour, as the commands' default.
constexpr int kDefaultWaitSeconds = 3600;

// Zero and negative limits count as not given: 90 stays 90 seconds, -1 becomes 3600. A value of
// the wrong type, such as text, throws, and Handle answers with a refusal.
std::chrono::seconds WaitLimit(const json& arguments) {
    const int seconds = arguments.value("timeout", kDefaultWaitSeconds);
    return std::chrono::seconds(seconds > 0 ? seconds : kDefaultWaitSeconds);
}

// A password argument, decoded; nullopt when missing or not hex.
std::optional<std::string> PasswordArgument(const json& arguments, const char* name) {
    const auto it = arguments.find(name);
    // A value that is not a string is treated as missing instead of throwing, so the caller gives
    // its own refusal about passwords.
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return PasswordFromHex(it->get<std::string>());
}

}  // namespace

// Leaves bringForward empty, as there is no window to show; Handle then answers "show" with a
// failure status. Resuming also asks for a scan of every share, pausing does not.
InstanceHooks HeadlessInstanceHooks() {
    InstanceHooks hooks;
    hooks.setPaused = [](bool pause) {
        GetMessageService().SetPaused(pause);
        if (auto service = CurrentPairService()) {
            service->PauseContinueAllPairs(pause);
            if (!pause) service->SyncAllPairs();
        }
    };
    // RunHeadless blocks SIGTERM and waits for it with sigwait, so this ends that wait and leads
    // to the orderly stop instead of killing the process.
    hooks.quit = [] { ::kill(::getpid(), SIGTERM); };
    return hooks;
}

InstanceControl::InstanceControl(Engine& engine, InstanceHooks hooks) : m_engine(engine), m_hooks(std::move(hooks)) {}

// Stop may have run already; it then finds no server and does nothing.
InstanceControl::~InstanceControl() { Stop(); }

// Each failure leaves m_server empty, so a later Stop is harmless and the program can go on
// without the socket. `problem` may be null.
bool InstanceControl::Start(std::string* problem) {
    auto path = InstanceSocketPath();
    if (!path) {
        if (problem) *problem = "no control socket path for this data folder";
        return false;
    }
    if (auto folderProblem = control::PrepareSocketFolder(platform::ParentPath(*path))) {
        if (problem) *problem = *folderProblem;
        return false;
    }
    // Both callbacks use this object, so it must outlive the server; the destructor sees to that
    // through Stop.
    m_server = std::make_unique<control::ControlServer>(
        control::ControlServer::StreamingHandler([this](const ControlRequest& request,
                                                        const std::function<bool()>& stopping,
                                                        const control::ControlServer::EventSender& sendEvent) {
            return Handle(request, stopping, sendEvent);
        }),
        control::ControlServerLimits{}, [this](const ControlRequest& request) {
            // Handle merely accepts "quit"; the hook is called here, after the reply. Called from
            // Handle, it could begin to end the server while the client still waits for its
            // answer.
            if (request.command == "quit" && m_hooks.quit) m_hooks.quit();
        });
    if (!m_server->Start(*path, problem)) {
        m_server.reset();
        return false;
    }
    WriteLog(LogLevel::INFO, "The command line is answered on %s", *path);
    return true;
}

void InstanceControl::Stop() {
    if (m_server) m_server->Stop();
    m_server.reset();
}

// Starts the scans, waits until the engine is idle, stuck, out of time or told to stop, and lets
// ReportSync turn that outcome into text and an exit status.
int InstanceControl::Sync(CommandOutput& io, const json& arguments, const std::function<bool()>& stopping,
                          const control::ControlServer::EventSender& sendEvent) {
    const auto confirm = arguments.value("confirmDeletions", std::vector<int>{});
    const auto restore = arguments.value("restoreFolders", std::vector<int>{});
    // Made before the synchronisation starts and kept until the report, so that it spans the whole
    // run.
    const SyncTally tally;
    // Progress only for a client that asked for it: older clients read nothing but the reply.
    std::optional<SyncProgress> progress;
    if (arguments.value("progress", false) && sendEvent) progress.emplace();
    // Set one interval back, so the first poll already finds 250 ms gone and sends progress at
    // once instead of a quarter of a second later.
    auto sent = std::chrono::steady_clock::now() - kProgressInterval;
    // Reads `progress` without a check: call it only when the client asked for progress.
    const auto sendProgress = [&] {
        sent = std::chrono::steady_clock::now();
        sendEvent(control::ControlEvent{kProgressEvent, ProgressEventData(progress->State())});
    };
    if (!StartSync(io, confirm, restore)) return kExitBadFolder;  // a share to confirm that is not there
    // The engine polls this function while it waits, so it serves as the progress timer as well as
    // the stop check. Events therefore come at least 250 ms apart, and later if the engine polls
    // less often.
    const auto outcome = m_engine.WaitUntilIdleOrStuck(WaitLimit(arguments), [&] {
        if (progress && std::chrono::steady_clock::now() - sent >= kProgressInterval) sendProgress();
        return stopping();
    });
    // The client draws the final state before it wipes the line.
    if (progress) sendProgress();
    return ReportSync(io, outcome, tally, arguments.value("quiet", false), {}, {});
}

// Two kinds of failure leave here. A refusal means that the request could not be carried out as
// sent; an ordinary reply with a non-zero exit code means that the command ran, and its output
// says what went wrong.
ControlReply InstanceControl::Handle(const ControlRequest& request, const std::function<bool()>& stopping,
                                     const control::ControlServer::EventSender& sendEvent) {
    std::ostringstream out;
    std::ostringstream err;
    CommandOutput io{out, err};
    const json& arguments = request.arguments;
    int code = kExitSuccess;
    // The command only, never its arguments: they may hold a password.
    WriteLog(LogLevel::INFO, "Command from the command line: %s", core::EscapeControlCharacters(request.command));
    try {
        const std::string& command = request.command;
        auto service = CurrentPairService();
        if (!service) return control::Refused("the program is ending");
        // When the list of shares could not be loaded, commands that need it fail with the reason.
        // Looking at the state, quitting and showing the program still work, so the user can find
        // out what is wrong.
        if (auto refusal = service->ListRefusal();
            refusal && command != "status" && command != "errors" && command != "quit" && command != "show") {
            code = Fail(io, kExitFailure, *refusal);
        } else if (command == "status") {
            WriteStatus(io, arguments.value("json", false), RunningProgramState());
        } else if (command == "errors") {
            if (arguments.value("rescan", false)) service->SyncAllPairs();
            WriteStandingErrors(io);
        } else if (command == "pause" || command == "resume") {
            // Without a hook nothing happens, and the command still reports success.
            if (m_hooks.setPaused) m_hooks.setPaused(command == "pause");
        } else if (command == "quit") {
            // The reply goes out first; the program ends after it.
        } else if (command == "show") {
            if (!m_hooks.bringForward || !m_hooks.bringForward()) code = kExitFailure;
        } else if (command == "share list") {
            WriteShareList(io);
        } else if (command == "share add") {
            auto password = PasswordArgument(arguments, "password");
            if (!password || password->empty()) return control::Refused("the request carries no password");
            // Taken only once the password has been checked, and held until the share is added, so
            // two changes cannot mix. A missing folder argument throws from at() and is answered
            // by the catch below.
            const std::lock_guard<std::mutex> lock(m_changeMutex);
            code = AddShare(io, arguments.at("working").get<std::string>(), arguments.at("exchange").get<std::string>(),
                            *password, arguments.value("name", std::string()));
            core::WipeSecret(*password);
        } else if (command == "share remove") {
            const std::lock_guard<std::mutex> lock(m_changeMutex);
            code = RemoveShare(io, arguments.at("id").get<int>());
        } else if (command == "share confirm-folders") {
            const std::lock_guard<std::mutex> lock(m_changeMutex);
            code = ConfirmShareFolders(io, arguments.at("id").get<int>());
        } else if (command == "share password") {
            auto oldPassword = PasswordArgument(arguments, "old");
            auto newPassword = PasswordArgument(arguments, "new");
            // The old password may be empty, the new one may not; either one missing or not valid
            // hex is refused.
            if (!oldPassword || !newPassword || newPassword->empty())
                return control::Refused("the request carries no passwords");
            const std::lock_guard<std::mutex> lock(m_changeMutex);
            const auto limit = WaitLimit(arguments);
            // ChangePassword receives the wait as a function and decides when to call it. The
            // mutex stays locked throughout, so other commands that change shares wait until this
            // one is done; "sync" and "status" do not take it.
            code = ChangePassword(io, arguments.at("id").get<int>(), *oldPassword, *newPassword,
                                  [this, limit, &stopping] { return m_engine.WaitUntilIdleOrStuck(limit, stopping); },
                                  {}, {});
            core::WipeSecret(*oldPassword);
            core::WipeSecret(*newPassword);
        } else if (command == "sync") {
            // Runs without the mutex, as it can last as long as its time limit and would hold up
            // each change to the shares.
            code = Sync(io, arguments, stopping, sendEvent);
        } else {
            return control::Refused("unknown command \"" + core::EscapeControlCharacters(command) + "\"");
        }
    } catch (const json::exception&) {
        // Reached by a missing argument or one of the wrong type, for example "share remove"
        // without "id". Output collected so far is dropped, since the refusal replaces the reply.
        return control::Refused("the arguments do not fit the command \"" +
                                core::EscapeControlCharacters(request.command) + "\"");
    }
    ControlReply reply;
    reply.exitCode = code;
    reply.out = out.str();
    reply.err = err.str();
    return reply;
}

}  // namespace quorvane::app
