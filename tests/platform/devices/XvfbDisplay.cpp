#include "XvfbDisplay.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;
} // namespace

XvfbDisplay::XvfbDisplay()
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // The write end must survive exec: the server writes the display number on it.
        if (pipeFds[1] == 3) ::fcntl(3, F_SETFD, 0);
        else ::dup2(pipeFds[1], 3);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24",
                 nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid_ < 0) {
        ::close(pipeFds[0]);
        return;
    }
    // The number arrives as a line once the server accepts connections.
    char line[16] = {};
    std::size_t filled = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!std::memchr(line, '\n', filled) && filled < sizeof line - 1) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::read(pipeFds[0], line + filled, sizeof line - 1 - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[0]);
    if (!std::memchr(line, '\n', filled)) return;
    char display[24];
    std::snprintf(display, sizeof display, ":%d", std::atoi(line));
    name_ = display;
}

XvfbDisplay::~XvfbDisplay()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pollfd fd{pidFd, POLLIN, 0};
    if (pidFd < 0 || ::poll(&fd, 1, kStopTimeoutMs) <= 0) ::kill(pid_, SIGKILL);
    if (pidFd >= 0) ::close(pidFd);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}
