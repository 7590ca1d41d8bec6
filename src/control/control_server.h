#pragma once
// The control channel's server: listens on a Unix socket and answers each connection (one
// request, one reply) on a thread of its own, so that a slow client or a long command never
// holds up the others. Only processes of `allowedUid` are served; a request that is malformed,
// too large or too slow gets an error reply and reaches no handler.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/control_protocol.h"

namespace quorvane::control {

struct ControlServerLimits {
    std::size_t maxRequestBytes = kMaxRequestBytes;
    std::chrono::milliseconds requestTimeLimit = kRequestTimeLimit;
    // Connections served at once; more wait in the listening queue until one ends.
    std::size_t maxConnections = 32;
    // The only user served (the effective uid of this process by default).
    std::optional<uid_t> allowedUid;
};

class ControlServer {
  public:
    // Runs on a connection's thread. `stopping` turns true when the server is being stopped; a
    // handler that waits for long watches it and ends early.
    using Handler = std::function<ControlReply(const ControlRequest& request, const std::function<bool()>& stopping)>;
    // Sends one event line to the client before the reply (from the handler's thread only).
    using EventSender = std::function<void(const ControlEvent& event)>;
    // A handler that may send events while it runs.
    using StreamingHandler = std::function<ControlReply(
        const ControlRequest& request, const std::function<bool()>& stopping, const EventSender& sendEvent)>;
    // Runs after the reply to a request was sent (for "quit": the program ends only once asked).
    using AfterReply = std::function<void(const ControlRequest& request)>;

    ControlServer(Handler handler, ControlServerLimits limits = {}, AfterReply afterReply = {});
    ControlServer(StreamingHandler handler, ControlServerLimits limits = {}, AfterReply afterReply = {});
    // Stops.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds `socketPath` (mode 0600; a leftover socket there is replaced, anything else is
    // refused) and starts serving. The socket's folder must be the user's alone. False with
    // `problem` when it cannot.
    [[nodiscard]] bool Start(const std::string& socketPath, std::string* problem);
    // Stops accepting, tells running handlers to end, waits for every connection thread and
    // removes the socket.
    void Stop();

  private:
    void AcceptLoop();
    void Serve(int fd);
    void JoinEnded(std::unique_lock<std::mutex>& lock);
    std::optional<std::string> ReadRequestLine(int fd, ControlReply& refusal);
    void WriteReply(int fd, const ControlReply& reply);
    void WriteLine(int fd, const std::string& bytes);
    bool Stopping() const;

    StreamingHandler m_handler;
    ControlServerLimits m_limits;
    AfterReply m_afterReply;
    std::string m_path;
    int m_listenFd = -1;
    int m_stopFd = -1;  // eventfd: readable once Stop was called
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, std::thread> m_connections;
    std::vector<std::uint64_t> m_ended;  // connections whose thread is ending, to be joined
    std::uint64_t m_nextConnection = 0;
    bool m_stopping = false;
};

}  // namespace quorvane::control
