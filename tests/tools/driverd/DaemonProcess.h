#pragma once

#include <string>
#include <vector>

// A swiftcrest-driverd (--simulate unless told otherwise) of its own, on a socket in a fresh temporary folder, for
// tests and benchmarks. Waits (bounded) until the daemon says it serves; stops it with SIGTERM.
class DaemonProcess {
public:
    struct Options {
        std::string socket;          // where it listens; empty: a fresh folder of its own
        unsigned maxDescriptors = 0; // its descriptor limit, when not 0
        std::vector<std::string> arguments; // after "--simulate --socket PATH" (an output, say)
        int activationSocket = -1;   // when set, handed over as systemd does (descriptor 3, LISTEN_FDS)
        bool simulate = true;        // false: real mice (in the test VM)
        // Keep its standard output (the log output's lines) for output(); the test reads it, as a
        // daemon whose pipe fills would block.
        bool captureOutput = false;
        // When set, the daemon runs as this user and group of the same number, without
        // supplementary groups (needs root); its socket's folder is that user's.
        int runAs = -1;
    };

    explicit DaemonProcess(const std::string& executable);
    DaemonProcess(const std::string& executable, Options options);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    bool running() const noexcept { return ready_; }
    int pid() const noexcept { return pid_; }
    const std::string& socketPath() const noexcept { return socket_; }
    // What the daemon wrote on standard error so far (and why it did not start).
    const std::string& diagnostics() const noexcept { return diagnostics_; }

    // Reads the daemon's standard error until `text` appears (true) or a bound passes.
    bool waitForDiagnostics(const char* text);

    // What the daemon wrote on standard output so far, when captured.
    const std::string& output() const noexcept { return output_; }
    // Reads the daemon's standard output until `text` appears (true) or a bound passes.
    bool waitForOutput(const char* text);

    // Stops the daemon (SIGSTOP) and returns once it has stopped; resume() lets it go on.
    bool pause();
    void resume();

    // SIGTERM, then the exit status (-1 when it did not exit within the bound and was killed);
    // the diagnostics then hold all it wrote.
    int stop();

private:
    // Null `text`: until the daemon closes its standard error.
    bool readDiagnosticsUntil(const char* text, int timeoutMs);
    static bool readUntil(int fd, std::string& into, const char* text, int timeoutMs);

    std::string folder_;
    std::string socket_;
    std::string diagnostics_;
    std::string output_;
    int pid_ = -1;
    int pidFd_ = -1;
    int errFd_ = -1;
    int outFd_ = -1;
    bool ready_ = false;
    int status_ = -1;
};
