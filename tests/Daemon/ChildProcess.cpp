#include "ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kStopTimeoutMs = 10000;
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    outFd_ = pipeFds[0];
    if (pid_ > 0) pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess()
{
    stop();
    if (outFd_ >= 0) ::close(outFd_);
    if (pidFd_ >= 0) ::close(pidFd_);
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (output_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd_ < 0) return false;
        pollfd fd{outFd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[1024];
        const ssize_t n = ::read(outFd_, buffer, sizeof(buffer));
        if (n <= 0) return false; // it ended
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int ChildProcess::stop()
{
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    pollfd fd{pidFd_, POLLIN, 0};
    if (pidFd_ < 0 || ::poll(&fd, 1, kStopTimeoutMs) <= 0) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    // What it wrote last; the pipe ends with it, unless it left a child holding it.
    for (int guard = 0; guard < 10000 && outFd_ >= 0; ++guard) {
        pollfd out{outFd_, POLLIN, 0};
        if (::poll(&out, 1, 0) <= 0) break;
        char buffer[1024];
        const ssize_t n = ::read(outFd_, buffer, sizeof(buffer));
        if (n <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    return status_;
}
