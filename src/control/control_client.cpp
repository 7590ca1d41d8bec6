#include "control/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control/control_socket.h"

namespace quorvane::control {
namespace {

using Clock = std::chrono::steady_clock;

// A reply is text of the command's output; this bounds what a confused peer can make us hold.
constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

class Socket {
  public:
    Socket() : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd;
};

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

ClientResult Failure(std::string problem) {
    ClientResult result;
    result.outcome = ClientOutcome::Failed;
    result.problem = std::move(problem);
    return result;
}

// A request may carry passwords: it goes only to a program of our own user, met through a folder
// that no one else could have put a socket into.
ClientResult Refusal(const std::string& socketPath, const std::string& why) {
    return Failure("the program answering at " + socketPath + " is not trusted (" + why + "); nothing was sent");
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The uid of the process listening at the other end; nullopt when the kernel does not say.
std::optional<uid_t> PeerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

}  // namespace

ClientResult SendRequest(const std::string& socketPath, const ControlRequest& request,
                         std::chrono::milliseconds timeLimit, const EventHandler& onEvent) {
    ClientResult result;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return result;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (auto problem = CheckSocketFolderForClient(FolderOf(socketPath))) return Refusal(socketPath, *problem);
    Socket socket;
    if (socket.Fd() < 0) return Failure(std::string("no socket: ") + std::strerror(errno));
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No socket, or one that nobody listens on any more (an instance that died).
        if (errno == ENOENT || errno == ECONNREFUSED) return result;
        return Failure("the running instance cannot be reached at " + socketPath + ": " + std::strerror(errno));
    }
    const auto peer = PeerUid(socket.Fd());
    if (!peer) return Refusal(socketPath, "its user cannot be told");
    if (*peer != ::geteuid()) return Refusal(socketPath, "it runs as another user, uid " + std::to_string(*peer));
    const auto deadline = Clock::now() + timeLimit;
    const std::string bytes = EncodeRequest(request);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket.Fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The instance may have refused the request before reading it (another user): its answer
        // says why.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
        if (n <= 0) return Failure(std::string("the request cannot be sent: ") + std::strerror(errno));
        sent += static_cast<std::size_t>(n);
    }
    // Lines until the reply: events come before it, each one line of its own.
    std::string pending;
    std::string line;
    char buffer[65536];
    for (bool replied = false; !replied;) {
        const auto newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (auto event = DecodeEvent(line)) {
                if (onEvent) onEvent(*event);
                continue;
            }
            replied = true;
            continue;
        }
        if (pending.size() > kMaxReplyBytes) return Failure("the running instance's answer is too large");
        pollfd in{socket.Fd(), POLLIN, 0};
        const int ready = ::poll(&in, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Failure("the running instance did not answer in time");
        const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Failure("the running instance ended the connection without an answer");
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    std::string problem;
    auto reply = DecodeReply(line, &problem);
    if (!reply) return Failure("the running instance's answer cannot be read: " + problem);
    result.outcome = ClientOutcome::Answered;
    result.reply = std::move(*reply);
    return result;
}

}  // namespace quorvane::control
