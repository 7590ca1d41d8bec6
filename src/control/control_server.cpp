/*
 * Listens on a Unix socket and serves one request per connection. Start launches AcceptLoop, which
 * checks the peer's uid and gives an accepted client its own thread running Serve: read a line,
 * decode it, run the handler, write the reply. A thread cannot join itself, so it leaves its id in
 * m_ended for AcceptLoop or Stop to join. m_mutex guards m_stopping, m_connections and m_ended,
 * m_changed announces changes to them, and the eventfd wakes threads that sit in poll waiting for
 * input.
 */
#include "control/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/thread_name.h"

namespace quorvane::control {
namespace {

using Clock = std::chrono::steady_clock;

// A reply longer than the client reads is not our worry, but a client that never reads must not
// hold a connection thread for ever.
constexpr std::chrono::milliseconds kReplyTimeLimit{10000};

// Gives the time left as a poll timeout. A passed deadline must become 0, because poll takes a
// negative timeout as "wait without limit".
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well: where sun_path has 108 bytes, as on Linux, a path of
    // 107 is the longest accepted.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket left by an instance that died may be replaced; any other file there is not ours to remove.
bool RemoveLeftoverSocket(const std::string& path, std::string* problem) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is judged itself and refused,
    // whatever it points to.
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        if (problem) *problem = path + " is there and is not a socket of this user; remove it";
        return false;
    }
    // ENOENT means the socket vanished after the lstat, which is just as good as having removed
    // it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        if (problem) *problem = "the old socket " + path + " cannot be removed: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// Wraps a plain handler so that the rest of the class deals with one kind only; the event sender
// is simply not passed on.
ControlServer::ControlServer(Handler handler, ControlServerLimits limits, AfterReply afterReply)
    : ControlServer(StreamingHandler([handler = std::move(handler)](
                                         const ControlRequest& request, const std::function<bool()>& stopping,
                                         const EventSender&) { return handler(request, stopping); }),
                    std::move(limits), std::move(afterReply)) {}

ControlServer::ControlServer(StreamingHandler handler, ControlServerLimits limits, AfterReply afterReply)
    : m_handler(std::move(handler)), m_limits(std::move(limits)), m_afterReply(std::move(afterReply)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(const std::string& socketPath, std::string* problem) {
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) {
        if (problem) *problem = "the socket path " + socketPath + " is too long";
        return false;
    }
    if (!RemoveLeftoverSocket(socketPath, problem)) return false;
    // Non-blocking, because a client can disappear between poll and accept4. A blocking accept
    // would then hang where the eventfd cannot wake it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (problem) *problem = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    // The folder is the user's alone, so nobody else can reach the socket before its mode is set.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
        if (problem) *problem = "the socket " + socketPath + " cannot be opened: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Written once by Stop and never read, so it stays readable and wakes all the threads that
    // poll it, not just the first.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        if (problem) *problem = std::string("no eventfd: ") + std::strerror(errno);
        ::close(fd);
        ::unlink(socketPath.c_str());
        return false;
    }
    m_listenFd = fd;
    m_path = socketPath;
    m_stopping = false;
    // Started last, since the loop uses the descriptors and m_stopping from its first round on.
    m_acceptThread = platform::StartNamedThread("qrv-control", [this] { AcceptLoop(); });
    return true;
}

void ControlServer::Stop() {
    // Makes Stop harmless before a successful Start and when repeated, as when the destructor runs
    // after an explicit Stop.
    if (m_listenFd < 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that AcceptLoop cannot test the old value and then fall asleep
        // after the notification has passed.
        m_stopping = true;
    }
    m_changed.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof one);
    // Joined before the connections are counted: from here on nobody adds to m_connections, so the
    // wait below has a fixed goal.
    m_acceptThread.join();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits until each connection has reported its end, so a handler that ignores `stopping`
        // delays Stop for as long as it runs. Only then can the descriptors be closed, as the
        // threads poll m_stopFd.
        m_changed.wait(lock, [this] { return m_ended.size() == m_connections.size(); });
        JoinEnded(lock);
    }
    ::unlink(m_path.c_str());
    ::close(m_listenFd);
    ::close(m_stopFd);
    m_listenFd = -1;
    m_stopFd = -1;
}

bool ControlServer::Stopping() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

// Must be called with `lock` held and returns with it held, but releases it while joining, so that
// other connections can report their end or ask Stopping() meanwhile.
void ControlServer::JoinEnded(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> threads;
    for (std::uint64_t id : m_ended) {
        auto it = m_connections.find(id);
        threads.push_back(std::move(it->second));
        m_connections.erase(it);
    }
    m_ended.clear();
    lock.unlock();
    for (auto& thread : threads) thread.join();
    lock.lock();
}

void ControlServer::AcceptLoop() {
    const uid_t allowed = m_limits.allowedUid.value_or(::geteuid());
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Ended threads are joined only when the loop comes round, so they can linger in the
            // map. The limit therefore counts the difference: 32 entries of which one has ended
            // are 31 running, and one more client is let in.
            JoinEnded(lock);
            // At the limit, further clients wait in the listening queue until a connection ends.
            m_changed.wait(
                lock, [this] { return m_stopping || m_connections.size() - m_ended.size() < m_limits.maxConnections; });
            if (m_stopping) return;
        }
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so a stop wins over a client that arrives at the
        // same moment.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel supplies these credentials, as they were when the client connected; the
        // client does not state them itself.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != allowed) {
            // Told why, but served nothing.
            WriteReply(fd, Refused("this instance serves only its own user"));
            ::close(fd);
            continue;
        }
        // Held while the thread is started and stored. A connection that finishes at once has to
        // wait for this lock before it can push its id, so JoinEnded finds every ended id in the
        // map.
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint64_t id = m_nextConnection++;
        m_connections.emplace(id, platform::StartNamedThread("qrv-client", [this, fd, id] {
                                  Serve(fd);
                                  {
                                      std::lock_guard<std::mutex> ended(m_mutex);
                                      m_ended.push_back(id);
                                  }
                                  m_changed.notify_all();
                              }));
    }
}

std::optional<std::string> ControlServer::ReadRequestLine(int fd, ControlReply& refusal) {
    // One deadline for the whole line: a client that trickles single bytes does not gain time with
    // each of them.
    const auto deadline = Clock::now() + m_limits.requestTimeLimit;
    std::string line;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) {
            refusal = Refused("the program is ending");
            return std::nullopt;
        }
        if (ready <= 0) {
            refusal = Refused("the request did not arrive in time");
            return std::nullopt;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            refusal = Refused("the request ended before its end of line");
            return std::nullopt;
        }
        const std::string_view piece(buffer, static_cast<std::size_t>(got));
        const auto newline = piece.find('\n');
        // Without a newline the whole piece is added, since substr accepts npos as a length. Bytes
        // after a newline are dropped, as a connection carries one request.
        line.append(piece.substr(0, newline));
        // Checked after each piece, so `line` outgrows the limit by at most one buffer of 4096
        // bytes. A request of exactly the limit passes.
        if (line.size() > m_limits.maxRequestBytes) {
            refusal = Refused("the request is larger than " + std::to_string(m_limits.maxRequestBytes) + " bytes");
            return std::nullopt;
        }
        if (newline != std::string_view::npos) return line;
    }
}

void ControlServer::WriteReply(int fd, const ControlReply& reply) { WriteLine(fd, EncodeReply(reply)); }

// Sends everything or gives up silently; callers are not told. Each line gets its own time limit,
// events included.
void ControlServer::WriteLine(int fd, const std::string& bytes) {
    const auto deadline = Clock::now() + kReplyTimeLimit;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // With MSG_NOSIGNAL, a client that has hung up causes an EPIPE error here instead of a
        // SIGPIPE, which would by default end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        // Reached when the socket's buffer is full: wait until there is room, or give up at the
        // deadline.
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, RemainingMs(deadline)) <= 0) return;
    }
}

// Owns `fd` and closes it on each way out.
void ControlServer::Serve(int fd) {
    ControlReply refusal;
    auto line = ReadRequestLine(fd, refusal);
    if (!line) {
        WriteReply(fd, refusal);
        ::close(fd);
        return;
    }
    std::string problem;
    auto request = DecodeRequest(*line, &problem);
    if (!request) {
        WriteReply(fd, Refused(problem));
        ::close(fd);
        return;
    }
    // Events are written directly from within the handler's call, so they are all sent before the
    // reply below.
    const ControlReply reply = m_handler(
        *request, [this] { return Stopping(); },
        [this, fd](const ControlEvent& event) { WriteLine(fd, EncodeEvent(event)); });
    WriteReply(fd, reply);
    ::close(fd);
    // Runs once the reply is written and the socket closed, but still on the connection's thread.
    // Stop waits for that thread, so calling Stop from this callback would never return.
    if (m_afterReply) m_afterReply(*request);
}

}  // namespace quorvane::control
