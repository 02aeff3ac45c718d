#include "XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStartMilliseconds = 20000;
constexpr int kStopMilliseconds = 5000;

// Waits for the child to end, at most `milliseconds`; true when it has been reaped.
bool reap(pid_t pid, int milliseconds)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        poll(&entry, 1, milliseconds);
        close(pidfd);
    }
    return waitpid(pid, nullptr, WNOHANG) == pid;
}

} // namespace

XvfbServer::XvfbServer(int width, int height)
{
    // Only the write end survives exec (Xvfb writes the display number to it). Everything the
    // child needs is made before fork: the process may have other threads (Pango's font loader).
    int fds[2];
    if (pipe(fds) != 0 || fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        error_ = std::strerror(errno);
        return;
    }
    std::string number;
    for (int waited = 0; waited < kStartMilliseconds && number.find('\n') == std::string::npos;) {
        pollfd entry{fds[0], POLLIN, 0};
        if (poll(&entry, 1, 500) <= 0) {
            waited += 500;
            continue;
        }
        char buffer[16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not start (is it installed?)";
        stop();
        return;
    }
    // Appended rather than ":" + …, which GCC 12's optimiser mistakes for an overlapping copy.
    display_.assign(1, ':').append(number, 0, number.find('\n'));
}

XvfbServer::~XvfbServer()
{
    stop();
}

void XvfbServer::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (!reap(pid_, kStopMilliseconds)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}
