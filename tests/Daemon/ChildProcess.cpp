/*
 * Starts a program with fork and execve, sends its standard output and error into one
 * close-on-exec pipe whose read end the parent keeps, and opens a pidfd on it so that stopping can
 * wait with a bound. waitForOutput and stop both read that pipe into the shared output_ buffer, so
 * text written before a stop still shows in output(). stop sends SIGTERM, sends SIGKILL after the
 * timeout, reaps the child and sets pid_ to -1, so a later call, such as the destructor's, only
 * returns the saved status.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string_view>
#include <unistd.h>

namespace {
// Only a failure reaches it; a sanitized daemon on a loaded machine can take over 10 s to exit.
constexpr int kStopTimeoutMs = 30000;
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env)
{
    // Everything the child needs is made before fork: another thread of this process may hold
    // the allocator's lock at that moment.
    std::vector<std::string> environment;
    // Keeps each inherited variable that env does not redefine; a name only matches with its '=',
    // so setting FOO leaves FOOBAR in place.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& variable) {
            return text.starts_with(variable.first + "=");
        });
        if (!replaced) environment.emplace_back(text);
    }
    // envp and args point into these strings, so both string vectors must outlive the execve
    // below.
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    std::vector<std::string> arguments(argv);
    for (auto& a : arguments) args.push_back(a.data());
    args.push_back(nullptr);

    int pipeFds[2];
    // On failure no child runs and both descriptors stay -1: waitForOutput returns false and stop
    // returns -1.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // In the child both streams go to the write end; the dup2 copies drop O_CLOEXEC, so they
    // survive execve while the original pipe descriptors close, and 127 marks a failed execve.
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    outFd_ = pipeFds[0];
    // If pidfd_open fails, pidFd_ stays negative and stop sends SIGKILL right after SIGTERM.
    if (pid_ > 0) pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess()
{
    stop();
    if (outFd_ >= 0) ::close(outFd_);
    if (pidFd_ >= 0) ::close(pidFd_);
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs, std::size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The whole buffer is searched from `from`, so text read by earlier calls counts; passing
    // output().size() waits only for new text.
    while (output_.find(text, from) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd_ < 0) return false;
        pollfd fd{outFd_, POLLIN, 0};
        // A timed-out or interrupted poll loops back, where the deadline check ends it.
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
    // Never started or already stopped: the saved status, -1 if it never exited.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    pollfd fd{pidFd_, POLLIN, 0};
    // The pidfd becomes readable when the child exits; if that takes longer than kStopTimeoutMs,
    // SIGKILL follows, which makes the status -1.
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
