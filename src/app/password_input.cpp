#include "app/password_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace quorvane::app {
namespace {

void StripLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

}  // namespace

std::optional<std::string> ReadLineFromStdin() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    StripLineEnd(line);
    return line;
}

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios old {};
    const bool isTerminal = ::tcgetattr(fd, &old) == 0;
    if (isTerminal) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)::write(fd, prompt.data(), prompt.size());
    std::string line;
    char c = 0;
    bool gotAny = false;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        gotAny = true;
        if (c == '\n') break;
        line.push_back(c);
    }
    if (isTerminal) ::tcsetattr(fd, TCSAFLUSH, &old);
    ::close(fd);
    if (!gotAny) return std::nullopt;
    StripLineEnd(line);
    return line;
}

}  // namespace quorvane::app
