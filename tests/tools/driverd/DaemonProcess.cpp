/*
 * Starts the daemon as a child process with its standard error, and optionally its standard
 * output, on pipes, then reads those pipes to learn when it serves and what it said. The
 * constructor builds the argument and environment lists before forking, so the child only
 * rearranges descriptors, applies limits and identity, and execs; exit code 126 marks a failed
 * setup step and 127 a failed exec. ready_ is set only once "serving" appears on standard error.
 * stop() signals, reaps, drains the rest of standard error and records the exit status; the
 * destructor calls it before closing descriptors and removing the folder it made.
 */
#include "DaemonProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Bounds only a failure reaches; generous because a sanitized daemon on a loaded machine can
// take seconds to start or to exit (the leak check at exit).
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
} // namespace

DaemonProcess::DaemonProcess(const std::string& executable) : DaemonProcess(executable, Options{}) {}

DaemonProcess::DaemonProcess(const std::string& executable, Options options)
{
    socket_ = options.socket;
    if (socket_.empty()) {
        char folder[] = "/tmp/swiftcrest-driverd-test-XXXXXX";
        // On failure the constructor returns with pid_ at -1 and ready_ false, so running() is
        // false and stop() returns -1 without signalling anything.
        if (!::mkdtemp(folder)) return;
        folder_ = folder;
        socket_ = folder_ + "/registry.sock";
        if (options.runAs >= 0 && ::chown(folder, static_cast<uid_t>(options.runAs), static_cast<gid_t>(options.runAs)) != 0) {
            return;
        }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    int outFds[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(outFds, O_CLOEXEC) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return;
    }
    std::vector<std::string> words{executable, "--socket", socket_};
    if (options.simulate) words.insert(words.begin() + 1, "--simulate");
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The leak checker's stop-the-world at exit (ptrace) now and then never returned in a daemon
    // these tests paused, starved of descriptors or ran on a loaded machine: a hang, not a leak.
    // The daemon's code is checked for leaks by the in-process registry and driver tests.
    std::vector<std::string> variables;
    // Each inherited ASAN_OPTIONS entry is dropped and one is appended that keeps the options
    // already set and adds detect_leaks=0: ASAN_OPTIONS=abort_on_error=1 becomes
    // ASAN_OPTIONS=abort_on_error=1:detect_leaks=0.
    for (char** variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) variables.emplace_back(*variable);
    }
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    variables.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? std::string(asanOptions) + ":" : "") +
                        "detect_leaks=0");
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    char listenFds[] = "LISTEN_FDS=1";
    char listenPid[32] = "";
    if (options.activationSocket >= 0) {
        envp.push_back(listenFds);
        envp.push_back(listenPid); // filled in by the child, whose pid it is
    }
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (options.activationSocket >= 0) {
            constexpr int kFirstHandedOver = 3;
            // After fork the child has its own copy of listenPid at the address envp already
            // holds, so this puts the child's own pid into the environment the daemon receives.
            std::snprintf(listenPid, sizeof listenPid, "LISTEN_PID=%d", static_cast<int>(::getpid()));
            // A descriptor already at 3 only needs its close-on-exec flag cleared, because dup2
            // onto itself leaves the flag as it is; any other is copied to 3, and that copy has no
            // close-on-exec flag.
            if (options.activationSocket == kFirstHandedOver) ::fcntl(kFirstHandedOver, F_SETFD, 0);
            else if (::dup2(options.activationSocket, kFirstHandedOver) < 0) ::_exit(126);
        }
        ::dup2(pipeFds[1], STDERR_FILENO);
        if (outFds[1] >= 0) {
            ::dup2(outFds[1], STDOUT_FILENO);
        } else {
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
        }
        if (options.maxDescriptors) {
            // The limit binds root as well; without CAP_SYS_RESOURCE nothing the daemon runs can
            // lift it again.
            ::prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE, 0, 0, 0);
            // Soft and hard limits are equal, so the daemon cannot raise its soft limit either.
            const rlimit limit{options.maxDescriptors, options.maxDescriptors};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        if (options.runAs >= 0) {
            const auto id = static_cast<uid_t>(options.runAs);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) ::_exit(126);
        }
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closes the write ends it gave the child, so a read on errFd_ or outFd_ returns 0
    // once the daemon has closed them; readUntil takes that as its exit.
    errFd_ = pipeFds[0];
    if (outFds[1] >= 0) ::close(outFds[1]);
    outFd_ = outFds[0];
    if (pid_ < 0) return;
    // The pidfd becomes readable when the child exits, which gives stop() its bounded wait; if
    // opening it fails, stop() kills at once.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    ready_ = readDiagnosticsUntil("serving", kStartTimeoutMs);
}

DaemonProcess::~DaemonProcess()
{
    stop();
    if (errFd_ >= 0) ::close(errFd_);
    if (outFd_ >= 0) ::close(outFd_);
    if (pidFd_ >= 0) ::close(pidFd_);
    if (!folder_.empty()) {
        ::unlink(socket_.c_str());
        ::rmdir(folder_.c_str());
    }
}

bool DaemonProcess::readDiagnosticsUntil(const char* text, int timeoutMs)
{
    return readUntil(errFd_, diagnostics_, text, timeoutMs);
}

bool DaemonProcess::readUntil(int fd, std::string& into, const char* text, int timeoutMs)
{
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // With a null text the loop runs until end of file or the deadline; a poll that times out or
    // is interrupted only rechecks the deadline.
    while (!text || into.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd polled{fd, POLLIN, 0};
        if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) return !text; // it exited
        into.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool DaemonProcess::waitForDiagnostics(const char* text) { return readDiagnosticsUntil(text, kStartTimeoutMs); }

bool DaemonProcess::waitForOutput(const char* text) { return readUntil(outFd_, output_, text, kStartTimeoutMs); }

bool DaemonProcess::pause()
{
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    // WUNTRACED makes waitpid report the stop, so pause() returns only once the daemon has
    // actually stopped, not merely been sent SIGSTOP.
    return ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
}

void DaemonProcess::resume()
{
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

int DaemonProcess::stop()
{
    // After the first stop pid_ is -1, so later calls, the destructor's among them, return the
    // recorded status without signalling again.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT); // a paused daemon hears it too
    pollfd fd{pidFd_, POLLIN, 0};
    // A daemon still running after 30 s is killed; WIFEXITED is then false, so status_ becomes -1.
    if (pidFd_ < 0 || ::poll(&fd, 1, kStopTimeoutMs) <= 0) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Drained after waitpid, so diagnostics_ holds everything up to end of file.
    readDiagnosticsUntil(nullptr, kStopTimeoutMs); // what it said last (a sanitizer's report, say)
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    ready_ = false;
    return status_;
}
