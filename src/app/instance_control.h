#pragma once
// The running instance's side of the control channel: the command line's requests, answered
// through this process's own engine and pair service.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "control/control_server.h"

namespace quorvane::app {

class Engine;
struct CommandOutput;

struct InstanceHooks {
    // Pauses or resumes every share, as the tray's Pause entry does.
    std::function<void(bool pause)> setPaused;
    // Ends the program as its Exit does; called once the reply is out.
    std::function<void()> quit;
    // A second start of the program: bring this one forward (false when it cannot).
    std::function<bool()> bringForward;
};

class InstanceControl {
  public:
    InstanceControl(Engine& engine, InstanceHooks hooks);
    ~InstanceControl();
    InstanceControl(const InstanceControl&) = delete;
    InstanceControl& operator=(const InstanceControl&) = delete;

    // Starts listening on this data folder's control socket. False with `problem` when it
    // cannot; the program then runs on without it.
    [[nodiscard]] bool Start(std::string* problem);
    // Stops listening; requests under way are told to end first.
    void Stop();

  private:
    control::ControlReply Handle(const control::ControlRequest& request, const std::function<bool()>& stopping,
                                 const control::ControlServer::EventSender& sendEvent);
    // One synchronisation of every share, with its progress sent as events when asked for.
    int Sync(CommandOutput& io, const nlohmann::json& arguments, const std::function<bool()>& stopping,
             const control::ControlServer::EventSender& sendEvent);

    Engine& m_engine;
    InstanceHooks m_hooks;
    // Commands that change shares run one at a time.
    std::mutex m_changeMutex;
    std::unique_ptr<control::ControlServer> m_server;
};

// Default hooks of the headless program: pause through the pair service, quit by the
// termination signal that the program waits for.
InstanceHooks HeadlessInstanceHooks();

}  // namespace quorvane::app
